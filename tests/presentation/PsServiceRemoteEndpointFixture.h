/* PsServiceRemoteEndpointFixture: remote endpoint assertion on a real
 * participant and an enabled service whose events run on the facade's
 * event thread: writer and reader announcements with their own buffers,
 * the access and configuration hooks, and a fixture that asserts
 * endpoints, reads their records back and catches the link, modify and
 * remove events on the event thread before the service's handlers.
 * Included by one test program each (its globals are the program's).
 * Threads: the test's, beside the facade's event thread. */
#ifndef TESTS_PRESENTATION_PSSERVICEREMOTEENDPOINTFIXTURE_H
#define TESTS_PRESENTATION_PSSERVICEREMOTEENDPOINTFIXTURE_H

#include "presentation/CursorTestSupport.h"
#include "presentation/LocatorPingChannel.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServicePartition.h"
#include "presentation/PsServiceRemoteEndpoint.h"
#include "presentation/RemoteParticipantAssert.h"

#include "PsServiceEndpointFixture.h"
#include "RemoteParticipantTestSupport.h"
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

// Remote entities share one host, application and instance and differ only in the object id, so
// the endpoints belong to the participant that assertRemoteParticipant announces.
inline MIGRtpsGuid remote(uint32_t oid) { return {kHost, kApp, kInstance, oid}; }

/* The events the assertion posts, as the event thread receives them. */
struct CaughtEvent {
    std::string kind; /* "link" or "modify" */
    REDAWeakReference record;
    uint32_t objectId;
    std::thread::id thread;
};
// Guards both lists of caught events: the event thread appends to them while the test thread
// clears or takes them.
std::mutex g_mutex;
std::vector<CaughtEvent> g_events;

// The listener signature leaves no room for a label, so the kind is a template argument and each
// kind gets its own function. Tests can then tell link events from modify events although both use
// the same storage type.
template <const char *Kind>
int catchEvent(const JIXEventGeneratorListener *, JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
               const JIXNtpTime *, const JIXNtpTime *, const void *storage, REDAWorker *)
{
    const auto *s = static_cast<const PRESPsServiceEndpointEventStorage *>(storage);
    std::lock_guard<std::mutex> lock(g_mutex);
    // The fields are copied out of the storage, so a test can look at them after the handler has
    // returned. The thread id lets a test check where the event ran.
    g_events.push_back({Kind, s->record, s->objectId, std::this_thread::get_id()});
    return 0;
}
/* The remove events, as the event thread receives them. */
std::vector<PRESPsServiceRemoveRemoteEventStorage> g_removeEvents;
// Stores the whole event storage by value, under the same lock as the other events.
inline int catchRemoveEvent(const JIXEventGeneratorListener *, JIXNtpTime *, JIXNtpTime *,
                     const JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *,
                     const void *storage, REDAWorker *)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_removeEvents.push_back(*static_cast<const PRESPsServiceRemoveRemoteEventStorage *>(storage));
    return 0;
}
// These are named arrays because a string literal cannot be a template argument.
constexpr char kLink[] = "link";
constexpr char kModify[] = "modify";

/* A writer announcement with its own buffers. */
struct WriterAnnouncement {
    // The property points into the arrays below, so a copied announcement would still refer to the
    // buffers of the original. Pass it by reference and keep it alive for the whole assert call.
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
    // Holds two name and value pairs, each string ending in a null: k1 at 0, v1 at 3, k2 at 6 and
    // v2 at 9. With the last null that makes 12 bytes in use.
    char strings[64] = "k1\0v1\0k2\0v2";
    PRESLocatorFilterChannel channels[1] = {};
    char expression[16] = "x > 1";
    PRESPsSequenceNumber sn[8] = {};

    WriterAnnouncement()
    {
        // Clearing the structure first leaves each optional policy empty, with null pointers and
        // zero lengths, until one of the with methods fills it.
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
        // Capacity comes first and the length in use second: 64 bytes of room, of which the two
        // bytes u and d are announced.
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
    // The length 2 counts the characters of p1 without the terminating null.
    void withPartition() { p.partitionQosPolicy = {sizeof partition, 2, partition}; }
    void withProperties()
    {
        properties[0] = {strings, strings + 3, 1};
        properties[1] = {strings + 6, strings + 9, 1};
        // Two properties of at most two, then the string buffer with its capacity of 64 and the 12
        // bytes in use. The entries point into that same buffer, so its layout and the offsets
        // above must change together.
        p.propertyQosPolicy = {2, 2, properties, sizeof strings, 12, strings};
    }
    void withLocatorFilter()
    {
        channels[0].locators.count = 1;
        channels[0].locators.locators[0].kind = 1;
        // The expression has five characters and its null is counted, which gives 6 for both
        // capacity and length.
        channels[0].filterExpression = {6, 6, reinterpret_cast<uint8_t *>(expression)};
        p.locatorFilterQosProperty.maximum = 1;
        p.locatorFilterQosProperty.length = 1;
        p.locatorFilterQosProperty.channels = channels;
        // Unlike the channels, which are referenced, the filter name is copied into the property
        // itself.
        std::strcpy(p.locatorFilterQosProperty.filterName, "f");
    }
    // Entries are copied into the announcement's own array because the initializer list does not
    // outlive the call. The list may hold at most eight entries, the size of that array, and a
    // later call replaces the earlier entries.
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
    // As with the writer, the property points into this object's arrays, so the announcement must
    // be passed by reference and outlive the assert call.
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
        // The reader announces a name but no role, so the null role is covered here while the
        // writer covers both being set.
        p.subscriptionName = {name, nullptr};
        p.securityAttributes = 0x80000000u;
        p.expectsVirtualHB = 1;
    }
    // Appends one locator to those already announced, so calls add up. The first encapsulations
    // entries of its list are set to 2, and 0 leaves the list empty. The count must stay within
    // the arrays of the locator types.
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
        // The strings start at 0, 4, 6 and 13. The last one ends with its null at 18, so the total
        // length is 19, and the offsets below must follow any change to this text.
        const char parts[] = "cft\0A\0DDSSQL\0x > 1";
        std::memcpy(filter, parts, sizeof parts);
        PRESContentFilterProperty &f = p.contentFilterProperty;
        f.maximum = sizeof filter;
        f.totalLength = sizeof parts;
        f.contentFilterTopicName = filter;
        f.relatedTopicName = filter + 4;
        f.filterClassName = filter + 6;
        f.filterExpression = filter + 13;
        // Points at the final null, at offset 18, so the parameters read as an empty string that
        // still lies inside the buffer, matching the count of 0.
        f.parameters = filter + sizeof parts - 1;
        f.parameterCount = 0;
        f.buffer = filter;
    }
};

// The hook receives a pointer to base and casts it back to this type, so base must stay the first
// member.
struct Access {
    PRESPsServiceRemoteEndpointAccess base;
    int refuse = 0;
    int calls = 0;
};
// Counts the call before deciding, so refused endpoints are counted too. A nonzero refuse makes it
// return 0 and turn the endpoint down.
inline int checkAccess(PRESPsServiceRemoteEndpointAccess *self, PRESParticipant *,
                       const MIGRtpsGuid *, const void *, REDAWorker *)
{
    Access *a = reinterpret_cast<Access *>(self);
    ++a->calls;
    return a->refuse ? 0 : 1;
}

// Records the callbacks as text in the order they arrive, with the object id in decimal: a new
// endpoint 0x102 appears as "new 258". The callbacks cast from base, which must therefore stay
// first.
struct ConfigListener {
    PRESPsServiceRemoteEndpointConfigListener base;
    std::vector<std::string> calls;
    int32_t previousPort = -1;
};
inline void onNew(PRESPsServiceRemoteEndpointConfigListener *l, const MIGRtpsGuid *guid,
                  const void *, REDAWorker *)
{
    reinterpret_cast<ConfigListener *>(l)->calls.push_back("new " + std::to_string(guid->objectId));
}
inline void onRemoved(PRESPsServiceRemoteEndpointConfigListener *l, const MIGRtpsGuid *guid,
                      REDAWorker *)
{
    reinterpret_cast<ConfigListener *>(l)->calls.push_back("removed " +
                                                           std::to_string(guid->objectId));
}
// Besides the call, keeps the port of the first unicast locator the writer had before the change,
// such as 7400 for an unaltered WriterAnnouncement. It stores -1 when there was no such locator,
// the same value as before any change.
inline void onChanged(PRESPsServiceRemoteEndpointConfigListener *l, const MIGRtpsGuid *guid,
                      const PRESPsServiceRemoteEndpointLocators *previous, const void *,
                      REDAWorker *)
{
    auto *c = reinterpret_cast<ConfigListener *>(l);
    c->calls.push_back("changed " + std::to_string(guid->objectId));
    c->previousPort = previous->writer.unicastLocator.locators.count > 0
                          ? static_cast<int32_t>(previous->writer.unicastLocator.locators.locators[0].port)
                          : -1;
}

}  // namespace

// A test first adjusts property, then calls start, asserts endpoints, and reads back the records
// or the caught events. The link, modify and remove handlers are replaced, so an event is recorded
// but its usual work is not done.
class PsServiceRemoteEndpointTest : public PsServiceEndpointFixture {
protected:
    // Prepares the participant and the property but creates no service, so a test can still change
    // limits before it calls start.
    void SetUp() override
    {
        PsServiceParticipantFixture::SetUp();
        property.maxPartitionCumulativeCharacters = 64;
        {
            // The lists are globals and outlive a fixture, so events left over from an earlier
            // test must be dropped here.
            std::lock_guard<std::mutex> lock(g_mutex);
            g_events.clear();
            g_removeEvents.clear();
        }
    }

    // Creates and enables the service from the current property. A failed assertion leaves only
    // this method, not the test that called it, and serviceAdded then stays false.
    void start()
    {
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
        ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
        // The handlers are replaced before the service is added to the participant. Endpoints are
        // asserted through the participant, so no event of theirs can reach the original handlers.
        service->eventListeners.linkToLocalEndpoint.listener.onEvent = catchEvent<kLink>;
        service->eventListeners.modifyRemoteEndpointInMatchingTable.listener.onEvent =
            catchEvent<kModify>;
        service->eventListeners.removeRemoteEndpointInMatchingTable.listener.onEvent =
            catchRemoveEvent;
        ASSERT_EQ(1, PRESParticipant_assertService(participant, 1, &service->base, worker));
        serviceAdded = true;
    }

    // Takes things down in the reverse order: events first, then the remote records, then the
    // service, and last the participant fixture. The service must still exist while the records
    // are released, because their buffers go back to its pools.
    void TearDown() override
    {
        if (service != nullptr) {
            // Lets the event thread finish what is due, so it is not still handling an event about
            // a record that is about to be removed.
            waitForEvents();
            removeRecords<PRESPsServiceRemoteWriterRO, PRESPsServiceRemoteWriterRW>(
                service->remoteWriterCursor[0], PRESPsService_releaseRemoteWriter);
            removeRecords<PRESPsServiceRemoteReaderRO, PRESPsServiceRemoteReaderRW>(
                service->remoteReaderCursor[0], PRESPsService_releaseRemoteReader);
            // Skipped when start failed before the service was added, as the participant then has
            // nothing to remove.
            if (serviceAdded) PRESParticipant_removeService(participant, nullptr, 1, worker);
        }
        PsServiceParticipantFixture::TearDown();
    }

    /* Removes every record of the table of slot, then gives back what it
     * held, as its removal will. */
    template <typename RO, typename RW, typename Release>
    void removeRecords(REDACursorPerWorker *slot, Release release)
    {
        REDACursor *c = PRESTest_startCursor(slot, "t", worker);
        ASSERT_NE(nullptr, c);
        // The table stays locked for the whole walk, as records are removed while it is being
        // iterated.
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        // Holds copies of both areas of each record, since the release needs their contents after
        // the records themselves are gone.
        std::vector<std::pair<RO, RW>> held;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            std::pair<RO, RW> areas;
            std::memcpy(&areas.first, REDACursor_getReadOnlyAreaFnc(c), sizeof(RO));
            // Must come before the removal, while the cursor still stands on a record that can be
            // read.
            ASSERT_TRUE(REDACursor_copyReadWriteArea(c, nullptr, &areas.second, sizeof(RW), 0, 0));
            held.push_back(areas);
            EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
        }
        REDACursor_finish(c);
        // Runs after the cursor is finished, so the table is no longer held while buffers are
        // given back, and works purely on the copies.
        for (std::pair<RO, RW> &areas : held) release(service, &areas.first, &areas.second, worker);
    }

    /* The remote participant of the endpoints, so derived locators exist. */
    void assertRemoteParticipant()
    {
        Announcement a;
        // The prefix has the same first three parts as the endpoint guids that remote builds,
        // which ties the endpoints to this participant.
        const MIGRtpsGuid prefix = remote(0x1c1);
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &a.property,
                                                             &prefix, &a.property, worker));
    }

    // Returns the result of the assert call unchanged. The reason is always collected in a local,
    // so callers who don't need it can leave the argument out.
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
        // The cursor is finished whether or not the key is found. The result is also false when
        // the read-write area cannot be copied, and the read-only copy has then already been
        // filled, so use neither copy after false.
        REDACursor *c = PRESTest_startCursor(slot, "t", worker);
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
        // The wait must come before the lock: the handlers take the same mutex on the event
        // thread, so waiting with it held would block the very events being waited for.
        waitForEvents();
        std::lock_guard<std::mutex> lock(g_mutex);
        std::vector<T> out;
        // The swap empties the shared list, so the next call returns only events caught after this
        // one.
        out.swap(*caught);
        return out;
    }
    std::vector<CaughtEvent> events() { return takeCaught(&g_events); }

    /* The record reference of guid in the table of slot. */
    REDAWeakReference referenceOf(REDACursorPerWorker *slot, const MIGRtpsGuid &guid)
    {
        // Stays invalid when the cursor cannot start or the guid has no record, so callers can
        // tell a missing record by the value.
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        REDACursor *c = PRESTest_startCursor(slot, "t", worker);
        if (c != nullptr && REDACursor_gotoKeyEqual(c, nullptr, &guid)) {
            REDACursor_getWeakReference(c, nullptr, &wr);
        }
        if (c != nullptr) REDACursor_finish(c);
        return wr;
    }

    // True when the participant holds a remote topic record for this pair of names; the reference
    // found is not needed and is dropped.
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

    // Goes through the participant, as the asserts do. Unlike there, the reason pointer is handed
    // straight on and has no default.
    int removeEndpoint(uint32_t oid, int *reason)
    {
        const MIGRtpsGuid guid = remote(oid);
        return PRESParticipant_removeRemoteEndpoint(participant, reason, 1, &guid, worker);
    }

    /* The pool buffers remote records hold. */
    std::vector<int32_t> buffersInUse()
    {
        // The order is fixed so that two results can be compared position by position, before and
        // after a removal for example.
        REDAFastBufferPool *pools[] = {
            service->remoteWriterPublicationNamePool, service->remoteReaderSubscriptionNamePool,
            service->remoteWriterUserDataPool,        service->remoteWriterGroupDataPool,
            service->remoteWriterTopicDataPool,       service->remoteWriterPropertyPool,
            service->writerLocatorFilterPropertyPool, service->remoteReaderUserDataPool,
            service->readerFilterPropertyPool};
        std::vector<int32_t> out;
        // A pool the service did not create counts as -1, which keeps it apart from an existing
        // pool with nothing in use.
        for (REDAFastBufferPool *pool : pools) out.push_back(pool != nullptr ? inUse(pool) : -1);
        return out;
    }

    /* Starts the service with every optional pool a remote record takes
     * from, its remote participant known. */
    void startWithEveryRemotePool()
    {
        // The limits must be set before start, which hands the property to the new service. They
        // leave room for the announcements above: 64 bytes for the property strings and the
        // content filter, 16 for a channel's expression, and two channels where one is announced.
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
        // The caller owns w and can go on using it, for example to announce the same writer again
        // with a change. The service must have been started with the optional pools, as
        // startWithEveryRemotePool does.
        w.withGroupAndTopicData();
        if (partitions) w.withPartition();
        w.withProperties();
        w.withLocatorFilter();
        w.withSequenceNumbers({{0, 1}, {0, 2}, {0, 3}}); /* heap arrays */
        ASSERT_EQ(1, assertWriter(0x102, w));
        ReaderAnnouncement r;
        r.withContentFilter();
        r.p.userDataQosPolicy = {sizeof r.userData, 1, r.userData};
        // Borrows the writer's partition buffer, so both endpoints announce the same name p1 and w
        // must be alive during the call.
        if (partitions) r.p.partitionQosPolicy = {sizeof w.partition, 2, w.partition};
        ASSERT_EQ(1, assertReader(0x204, r));
    }

    /* The buffers in use once the database freed the removed records,
     * whose finalizers give back what they held: its cleanup runs until
     * they are expected (a cursor the event thread started before a
     * removal may hold a record a little longer) or the bound passes. */
    std::vector<int32_t> buffersInUseOnceFreed(const std::vector<int32_t> &expected)
    {
        // The outcome of the wait is ignored on purpose: when the bound passes, the counts as they
        // are get returned, and the caller's comparison shows which pool still differs.
        eventually([&] {
            REDADatabase_cleanup(database, nullptr, worker);
            return buffersInUse() == expected;
        });
        return buffersInUse();
    }

    // Set as the last step of start and read by TearDown, which removes the service from the
    // participant only if it was added.
    bool serviceAdded = false;
};

#endif

/* Remote readers of the reliable writer service, asserted and removed
 * through the service's operation table on a passive facade over UDPv4 on
 * 127.0.0.1 with the publication stand-in: shared destinations, candidate
 * rules, updates, unreachable locators, starting points, acknowledgment
 * modes, the preemptive HEARTBEAT on the wire, removal, filter reset, and
 * the undoing of a failed assertion. */
#include "reliability/SrWriterRemoteReader.h"

#include "reliability/BeWriterService.h"
#include "reliability/SrWriterTableFixture.h"
#include "reliability/WeakReferencePadding.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/Hex.h"
#include "support/NetNamespaceSupport.h"
#include "support/TestTiming.h"
#include "support/UpperReferenceBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kOid = 0x3c2;

std::string str(const REDASequenceNumber &s)
{
    return "(" + std::to_string(s.high) + "," + std::to_string(s.low) + ")";
}

// An IPv4 loopback locator: the address sits in bytes 12 to 15, and last tells loopback addresses
// apart. Clearing the structure first also leaves encapsulationCount at 0, so the locator lists no
// encapsulation unless a test adds some.
JIXNetioLocator udp4(uint32_t port, uint8_t last = 1)
{
    JIXNetioLocator l;
    std::memset(&l, 0, sizeof l);
    l.kind = 1;
    l.address[12] = 127;
    l.address[15] = last;
    l.port = port;
    return l;
}
// Changes nothing but the kind, so a locator of a transport that is not installed differs from a
// reachable one in that field alone.
JIXNetioLocator ofKind(int32_t kind, uint32_t port)
{
    JIXNetioLocator l = udp4(port);
    l.kind = kind;
    return l;
}

/* The acknowledgment-mode calls an activity listener got. */
struct ModeCall {
    int32_t someAcking;
    int32_t someNonAcking;
    bool operator==(const ModeCall &o) const
    {
        return someAcking == o.someAcking && someNonAcking == o.someNonAcking;
    }
};
// At file scope because the listener callback is a plain function that cannot capture a test's
// state. SetUp clears the list and resets the result below, so no test sees the calls of an
// earlier one.
std::vector<ModeCall> g_modeCalls;
// The answer recordMode gives: 1 accepts the mode change, 0 refuses it and makes the assertion
// that reported it fail.
int g_modeResult = 1;
int recordMode(const COMMENDWriterActivityListener *, const COMMENDWriterHandle *, int32_t a,
               int32_t n, REDAWorker *)
{
    // Recorded before the answer is given, so a refused call is in the list as well: an assertion
    // that is refused shows up as {1, 1} and then the {1, 0} that takes it back.
    g_modeCalls.push_back(ModeCall{a, n});
    return g_modeResult;
}
// Answering 0 turns an unreachable locator from something merely reported into a failure of the
// whole assertion, even when another locator of the same reader was already taken.
int refuseUnreachable(const COMMENDWriterSampleListener *, const COMMENDWriterHandle *,
                      const MIGRtpsGuid *, const JIXNetioLocator *, REDAWorker *)
{
    return 0;
}

// Drives the service through its operation table and then reads the outcome back from the tables.
// assertReader turns a Reader into the service's property and removeReader undoes it; writerRW,
// readerRW and locatorRecords give copies of the records touched; snapshot reduces the state to
// counts, which a test takes before and after an operation that must leave no trace.
class SrWriterRemoteReaderTest : public SrWriterTableFixture {
protected:
    // Set in the constructor because the base SetUp, which makes the rest of the fixture, reads it
    // first; the service is then made in this class's SetUp with a property of its own.
    SrWriterRemoteReaderTest() { withService = false; }

    void SetUp() override
    {
        SrWriterTableFixture::SetUp();
        /* Tables and pools that start with one record grow while readers
         * are asserted, so allocation sweeps reach every step. */
        COMMENDSrWriterServiceProperty sp = {{1, -1, -1, 1}, {1, -1, -1, 1}, {1, -1, -1, 1}, 16};
        service = COMMENDSrWriterService_new(database, &facade->head, &sp, tableArea, worker);
        ASSERT_NE(nullptr, service);
        // The listeners are part of the service, so their handlers can be set only once it exists,
        // and they are set before any writer or reader can post a heartbeat event.
        service->sendHeartbeatListener.listener.onEvent =
            COMMENDSrWriterService_onSendHeartbeatEvent;
        service->sendLateJoinerHeartbeatListener.listener.onEvent =
            COMMENDSrWriterService_onSendLateJoinerHeartbeatEvent;
        g_modeCalls.clear();
        g_modeResult = 1;
        // A copy of the listener that standIn supplies, with one callback replaced: mode changes
        // go to recordMode, and the other callbacks stay as they were.
        activity = standIn.activityListener;
        activity.onRemoteReaderAckModeChanged = recordMode;
        /* UDP carries encapsulation 1: the designated encapsulation of
         * every loopback destination is found. */
        COMMENDBeWriterServiceTransportEncapsulation allow;
        std::memset(&allow, 0, sizeof allow);
        allow.plugin = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(udp));
        allow.count = 1;
        allow.encapsulations[0] = 1;
        // The writer property takes another type than the one filled here, so the bytes are copied
        // across. This needs both types to share one layout and the target to hold at least sizeof
        // allow bytes; a field added to one of them has to be added to the other.
        std::memcpy(&transport, &allow, sizeof allow);
        encapsulation.encapsulationId = 1;
        /* And for writers of two encapsulations, UDP carries 1 and 2. */
        allow.count = 2;
        allow.encapsulations[1] = 2;
        std::memcpy(&bothTransport, &allow, sizeof allow);
        bothEncapsulations[0].encapsulationId = 1;
        bothEncapsulations[1].encapsulationId = 2;
    }

    // Makes a writer that may send encapsulation 1 over UDP. The tweak runs after these defaults,
    // so it can replace them as well as set other fields. The property points at members of the
    // fixture and not at locals, so what it refers to lives as long as the test does.
    REDAWeakReference writerWith(
        uint32_t oid,
        const std::function<void(COMMENDSrWriterServiceWriterProperty &)> &tweak = nullptr,
        const COMMENDWriterSampleListener *sample = nullptr)
    {
        return makeWriter(
            oid,
            [&](COMMENDSrWriterServiceWriterProperty &p) {
                p.transportEncapsulationCount = 1;
                p.transportEncapsulations = &transport;
                p.encapsulationCount = 1;
                p.encapsulations = &encapsulation;
                if (tweak) tweak(p);
            },
            sample, &activity);
    }

    /* In a test's own network namespace: a running link m0 at
     * 10.9.0.1/24 that multicast goes out on. */
    static void addMulticastLink()
    {
        // A failed ASSERT returns from this helper only, so a caller has to wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well. The route needs the link, hence the order.
        ASSERT_TRUE(netns::addRunningVeth("m0", "10.9.0.1/24",
                                          jixtest::scaled(std::chrono::milliseconds(5000))));
        ASSERT_TRUE(netns::ip("route add 224.0.0.0/4 dev m0"));
    }

    /* A writer of encapsulations 1 and 2, both of which UDP carries. */
    REDAWeakReference writerWithTwoEncapsulations(uint32_t oid)
    {
        return writerWith(oid, [&](COMMENDSrWriterServiceWriterProperty &p) {
            // transportEncapsulationCount stays at the default of 1: there is still one transport,
            // whose single entry now lists two encapsulations. encapsulationCount, which counts
            // the writer's own list, does go up to 2.
            p.transportEncapsulations = &bothTransport;
            p.encapsulationCount = 2;
            p.encapsulations = bothEncapsulations;
        });
    }

    /* The property of a reader announcing unicast (and multicast). */
    struct Reader {
        std::vector<JIXNetioLocator> unicast;
        std::vector<JIXNetioLocator> multicast;
        // When this list is not empty, the reader's destinations come from it and the two lists
        // above are left aside, multicast ones included.
        std::vector<JIXNetioLocator> firstChoice;
        // 2 starts a reader at the writer's first unacknowledged number; 1 makes it a late joiner,
        // which starts at the first sample of the history and has to catch up.
        int32_t lateJoinerMode = 2;
        int32_t positiveAcksDisabled = 0;
        int32_t keepLocalUdpLocators = 0;
        int32_t filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX;
        int32_t callerValue = 0;
    };
    // The numbers start at -1, which is neither answer the service gives, so a value that a failed
    // call left unwritten is not mistaken for a plain no.
    struct Result {
        int ok = -1;
        int32_t existed = -1;
        REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    };
    Result assertReader(const REDAWeakReference &writer, uint32_t objectId, const Reader &r)
    {
        // The property below holds pointers into these three lists, so they have to stay alive
        // until assertRemoteReader has returned.
        LocatorList unicast(r.unicast), multicast(r.multicast), first(r.firstChoice);
        COMMENDSrWriterServiceRemoteReaderProperty p;
        std::memset(&p, 0, sizeof p);
        p.unicastLocatorList = &unicast.list;
        // A reader without multicast passes null here, while empty unicast and first-choice lists
        // go in as lists of no entries.
        p.multicastLocatorList = r.multicast.empty() ? nullptr : &multicast.list;
        p.firstChoiceLocatorList = &first.list;
        p.filterIndex = r.filterIndex;
        p.keepLocalUdpLocators = r.keepLocalUdpLocators;
        p.lateJoinerMode = r.lateJoinerMode;
        p.positiveAcksDisabled = r.positiveAcksDisabled;
        p.callerValue = r.callerValue;
        COMMENDRemoteReaderInfo info;
        std::memset(&info, 0, sizeof info);
        const MIGRtpsGuid guid = guidOf(objectId);
        Result out;
        out.ok =
            service->base.assertRemoteReader(&service->base, &out.reader, &out.existed, &writer,
                                             nullptr, &guid, nullptr, 1, &info, &p, worker);
        return out;
    }
    // Names the writer by its object id, where assertReader takes a reference to its record. The
    // result is 1 for a reader that was there and 0 for one that was not, so a second removal of
    // the same reader gives 0.
    int removeReader(uint32_t oid, uint32_t objectId)
    {
        const MIGRtpsGuid guid = guidOf(objectId);
        return service->base.removeRemoteReader(&service->base, oid, &guid, worker);
    }
    // The first three words are the same for all readers, so the object id alone tells them apart.
    // Tests go from one reader to the next by adding 0x100, which keeps the low byte at 7.
    static MIGRtpsGuid guidOf(uint32_t objectId) { return MIGRtpsGuid{0x0d, 0x0e, 0x0f, objectId}; }

    /* The writer-locator records of writer oid, unicast ones first. */
    std::vector<COMMENDWriterServiceLocatorRW> locatorRecords(uint32_t oid)
    {
        std::vector<COMMENDWriterServiceLocatorRW> out;
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            const auto *key =
                static_cast<const COMMENDWriterServiceLocatorKey *>(REDACursor_getKeyFnc(c));
            // The table holds the records of all writers of the service, so a test with two
            // writers would otherwise count the other one's records too.
            if (key->writerOid != oid) continue;
            COMMENDWriterServiceLocatorRW rw;
            // Copied out so that no area is left open when the cursor is released. A copy shows
            // the record as it was at that moment: a test that removes a reader has to call this
            // method again to see the effect.
            REDACursor_copyReadWriteArea(c, nullptr, &rw, static_cast<int>(sizeof rw), 0, 0);
            out.push_back(rw);
        }
        release(c);
        return out;
    }

    /* What an undone assertion must leave as it found it. */
    struct Snapshot {
        int tables[5];
        int senderDestinations;
        int32_t active, inactive, nonAcking, behind, at, unicastLocators, multicastLocators;
        int32_t unicastPending, multicastPending;
        bool operator==(const Snapshot &o) const
        {
            return std::memcmp(tables, o.tables, sizeof tables) == 0 &&
                   senderDestinations == o.senderDestinations && active == o.active &&
                   inactive == o.inactive && nonAcking == o.nonAcking && behind == o.behind &&
                   at == o.at && unicastLocators == o.unicastLocators &&
                   multicastLocators == o.multicastLocators && unicastPending == o.unicastPending &&
                   multicastPending == o.multicastPending;
        }
    };
    // Takes counts and no identities: two equal snapshots say that as many records stand as
    // before, not that they are the same ones. The table counts span the whole service, the
    // sender's included, while the rest belongs to the one writer given, so a reader left behind
    // under another writer would show as well.
    Snapshot snapshot(const REDAWeakReference &writer)
    {
        Snapshot s;
        // The order matters to callers: a test that expects its groups to outlive the readers
        // adjusts tables[2], the group table, before it compares.
        const char *names[5] = {
            COMMEND_SR_WRITER_TABLE_NAME_WRITER, COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER,
            COMMEND_SR_WRITER_TABLE_NAME_GROUP, COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR,
            COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR};
        for (int i = 0; i < 5; ++i) s.tables[i] = recordCount(names[i]);
        s.senderDestinations = recordCount(JIX_NETIO_SENDER_DESTINATION_TABLE_NAME);
        const COMMENDSrWriterServiceWriterRW w = writerRW(writer);
        s.active = w.activeReaderCount;
        s.inactive = w.inactiveReaderCount;
        s.nonAcking = w.nonAckingReaderCount;
        s.behind = w.readersBehindFirstUnacked;
        s.at = w.readersAtFirstUnacked;
        s.unicastLocators = w.unicastLocatorCount;
        s.multicastLocators = w.multicastLocatorCount;
        s.unicastPending = REDAInlineList_getSize(&w.unicastPendingAckList);
        s.multicastPending = REDAInlineList_getSize(&w.multicastPendingAckList);
        return s;
    }

    COMMENDWriterActivityListener activity;
    COMMENDWriterTransportEncapsulationInfo transport;
    COMMENDWriterEncapsulationInfo encapsulation = {};
    COMMENDWriterTransportEncapsulationInfo bothTransport;
    COMMENDWriterEncapsulationInfo bothEncapsulations[2] = {};
};

// Two readers announcing one locator lead to a single writer-locator record with a refcount of 2
// and a single report of the pair, but to two writer-reader-locator records, one for each reader.
// The record and the sender's destination go with the second removal, not the first.
TEST_F(SrWriterRemoteReaderTest, ReadersShareOneUnicastRecordReportedOnce)
{
    ASSERT_NE(nullptr, service);
    const REDAWeakReference w = writerWith(kOid);
    // Counted before any reader exists, since the sender's table may already hold entries of other
    // origin; the end of the test compares with this number and not with 0.
    const int destinations = recordCount(JIX_NETIO_SENDER_DESTINATION_TABLE_NAME);
    Reader r;
    r.unicast = {udp4(17501)};
    const Result a = assertReader(w, 0x107, r);
    const Result b = assertReader(w, 0x207, r);
    ASSERT_EQ(1, a.ok);
    ASSERT_EQ(1, b.ok);
    EXPECT_EQ(0, a.existed);
    EXPECT_EQ(0, b.existed);
    const std::vector<COMMENDWriterServiceLocatorRW> records = locatorRecords(kOid);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(2, records[0].refcount);
    EXPECT_EQ(2, records[0].usagecount);
    EXPECT_EQ(2, records[0].remoteReaderCount);
    EXPECT_EQ(1, standIn.count(jixtest::StandInSlot::onNewWriterLocatorPair));
    const COMMENDSrWriterServiceWriterRW wr = writerRW(w);
    EXPECT_EQ(1, wr.unicastLocatorCount);
    EXPECT_EQ(2, wr.activeReaderCount);
    EXPECT_EQ(2, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR));
    const COMMENDSrWriterServiceRemoteReaderRW ra = readerRW(a.reader);
    EXPECT_EQ(1, ra.unicastLocatorCount);
    EXPECT_EQ(1, ra.unicastDesignatedEncapsulation[0]);
    EXPECT_EQ(0, standIn.count(jixtest::StandInSlot::onDestinationUnreachable));

    /* Removing both takes the record, its pairs and the sender destination. */
    EXPECT_LT(destinations, recordCount(JIX_NETIO_SENDER_DESTINATION_TABLE_NAME));
    EXPECT_EQ(2, REDAInlineList_getSize(&records[0].remoteReaderList));
    EXPECT_EQ(1, removeReader(kOid, 0x107));
    ASSERT_EQ(1u, locatorRecords(kOid).size());
    EXPECT_EQ(1, locatorRecords(kOid)[0].refcount);
    EXPECT_EQ(1, locatorRecords(kOid)[0].remoteReaderCount);
    EXPECT_EQ(1, REDAInlineList_getSize(&locatorRecords(kOid)[0].remoteReaderList))
        << "the gone reader is not listed";
    EXPECT_EQ(1, removeReader(kOid, 0x207));
    EXPECT_TRUE(locatorRecords(kOid).empty());
    EXPECT_EQ(0, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR));
    EXPECT_EQ(0, recordCount(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER));
    EXPECT_EQ(destinations, recordCount(JIX_NETIO_SENDER_DESTINATION_TABLE_NAME));
    EXPECT_EQ(1, standIn.count(jixtest::StandInSlot::onDeletedWriterLocatorPair));
    EXPECT_EQ(0, writerRW(w).activeReaderCount);
    EXPECT_EQ(0, removeReader(kOid, 0x107)) << "a reader that is not there";
}

/* At most 100000 weak references and 1 at first: blocks of 2, 2, 4, ...
 * slots, so a few dozen readers reach block 8, whose indices are negative
 * and sort below the all-zero reference. */
class SrWriterRemoteReaderUpperBlockTest : public SrWriterRemoteReaderTest {
protected:
    // Set in the constructor, since the database is made from this property during SetUp.
    SrWriterRemoteReaderUpperBlockTest() { databaseProperty = &JIX_TEST_UPPER_BLOCK_DATABASE; }
};

// Readers are added until one gets a negative index, and that one is removed first. Its pairs sort
// below an all-zero reference, so a search for them that started there would pass them by and
// leave them in the table.
TEST_F(SrWriterRemoteReaderUpperBlockTest, ReaderOfANegativeIndexTakesItsPairsAlong)
{
    ASSERT_NE(nullptr, service);
    const REDAWeakReference w = writerWith(kOid);
    uint32_t readers = 0;
    Result last;
    // -1 is the index of an invalid reference, so only a value below it shows a real record in the
    // upper block. The first turn runs whatever the initial Result holds, and 200 readers are the
    // limit that keeps a failing run finite.
    while (readers < 200 && (readers == 0 || last.reader.index >= -1)) {
        Reader r;
        // A port of its own for each reader, so that none share a record and the number of pairs
        // equals the number of readers.
        r.unicast = {udp4(17501 + readers)};
        last = assertReader(w, 0x107 + (readers << 8), r);
        ASSERT_EQ(1, last.ok) << readers;
        ++readers;
    }
    ASSERT_LT(last.reader.index, -1);
    const int pairs = recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR);
    EXPECT_EQ(static_cast<int>(readers), pairs);
    // The reader asserted last is the one with the negative index. Exactly one pair must go with
    // it: none gone would mean that it was not found, more than one that a neighbour's was taken.
    EXPECT_EQ(1, removeReader(kOid, 0x107 + ((readers - 1) << 8)));
    EXPECT_EQ(pairs - 1, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR));
    for (uint32_t i = 0; i + 1 < readers; ++i) EXPECT_EQ(1, removeReader(kOid, 0x107 + (i << 8)));
    EXPECT_EQ(0, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR));
}

// The loopback rule drops a UDP loopback locator when three things meet: the writer ignores
// loopback destinations, the reader also announces shared memory, and the reader does not ask to
// keep its local UDP locators. The first case meets all three and ends with no destination at all,
// yet the assertion succeeds; each of the next three lacks one of them and keeps its port.
TEST_F(SrWriterRemoteReaderTest, CandidateRules)
{
    ASSERT_NE(nullptr, service);
    const REDAWeakReference plain = writerWith(kOid);
    const REDAWeakReference loopbackAware = writerWith(
        kOid + 1,
        [](COMMENDSrWriterServiceWriterProperty &p) { p.ignoreLoopbackDestinations = 1; });
    const JIXNetioLocator shmem = ofKind(VEXA_TRANSPORT_CLASSID_SHMEM, 7000);
    struct Case {
        const char *name;
        const REDAWeakReference *writer;
        uint32_t oid;
        Reader reader;
        std::vector<uint32_t> ports; /* of the reader's unicast destinations */
    };
    Reader loopbackKeep0;
    loopbackKeep0.unicast = {shmem, udp4(17511)};
    Reader loopbackKeep1 = loopbackKeep0;
    loopbackKeep1.keepLocalUdpLocators = 1;
    Reader withoutShmem;
    withoutShmem.unicast = {udp4(17512)};
    Reader firstChoice;
    firstChoice.unicast = {udp4(17513)};
    firstChoice.firstChoice = {udp4(17514), udp4(17515)};
    const Case cases[] = {
        /* No shared-memory transport is installed: that candidate is
         * skipped silently, and the UDP one was left out. */
        {"loopback rule, keep 0", &loopbackAware, kOid + 1, loopbackKeep0, {}},
        {"loopback rule, keep 1", &loopbackAware, kOid + 1, loopbackKeep1, {17511}},
        {"no shared memory announced", &loopbackAware, kOid + 1, withoutShmem, {17512}},
        {"writer keeps loopback", &plain, kOid, loopbackKeep0, {17511}},
        {"first choice wins", &plain, kOid, firstChoice, {17514, 17515}},
    };
    uint32_t objectId = 0x107;
    for (const Case &c : cases) {
        LogCapture log;
        const Result r = assertReader(*c.writer, objectId, c.reader);
        ASSERT_EQ(1, r.ok) << c.name;
        const COMMENDSrWriterServiceRemoteReaderRW rw = readerRW(r.reader);
        std::vector<uint32_t> ports;
        for (int i = 0; i < rw.unicastLocatorCount; ++i) {
            JIXNetioLocator l;
            // The reader's record holds references to the sender's destinations and no locators,
            // so each is turned back into a locator before its port can be compared.
            ASSERT_TRUE(JIXNetioSender_getLocatorFromWR(facade->head.sender, &l,
                                                        &rw.unicastDestinations[i], worker));
            ports.push_back(l.port);
        }
        EXPECT_EQ(c.ports, ports) << c.name;
        EXPECT_FALSE(log.contains("non-addressable")) << c.name;
        EXPECT_EQ(0, standIn.count(jixtest::StandInSlot::onDestinationUnreachable)) << c.name;
        // The reader goes before the next case, and the next one gets a new id, so no case meets
        // an existing reader and turns into an update.
        EXPECT_EQ(1, removeReader(c.oid, objectId)) << c.name;
        objectId += 0x100;
    }
}

// Of three locators two cannot be reached. The log message comes once for the assertion, while the
// debug print and the listener call come once for each of the two. The listener used here accepts
// them, so the assertion succeeds with the one destination that is left.
TEST_F(SrWriterRemoteReaderTest, UnreachableCandidatesAreLoggedOnceAndEachReported)
{
    ASSERT_NE(nullptr, service);
    const REDAWeakReference w = writerWith(kOid);
    Reader r;
    /* No UDPv6 transport is installed. */
    r.unicast = {ofKind(VEXA_TRANSPORT_CLASSID_UDPv6, 7410), udp4(17521),
                 ofKind(VEXA_TRANSPORT_CLASSID_UDPv6, 7411)};
    // The message is counted below, so the masks have to let exceptions through for the count to
    // mean anything.
    ScopedCommendMasks masks(0xFFFF, JIX_LOG_BIT_EXCEPTION);
    LogCapture log;
    const Result a = assertReader(w, 0x107, r);
    ASSERT_EQ(1, a.ok);
    int messages = 0;
    for (const std::string &line : log.lines()) {
        if (line.find("non-addressable locator") != std::string::npos) ++messages;
    }
    int prints = 0;
    for (const std::string &line : log.debugLines()) {
        if (line.find("can't reach") != std::string::npos) ++prints;
    }
    EXPECT_EQ(1, messages) << log.text();
    EXPECT_EQ(2, prints);
    EXPECT_EQ(2, standIn.count(jixtest::StandInSlot::onDestinationUnreachable));
    EXPECT_EQ(1, readerRW(a.reader).unicastLocatorCount) << "the reachable one";
}

// Asserting a known reader again is an update: the caller's value, the filter index and the set of
// destinations follow the new property, while the acknowledged position, the writer's counts and
// the acknowledgment mode stand.
TEST_F(SrWriterRemoteReaderTest, SecondAssertionUpdatesDestinationsOnly)
{
    ASSERT_NE(nullptr, service);
    const REDAWeakReference w = writerWith(kOid);
    setAvailable(w, 20, 10);
    Reader r;
    r.unicast = {udp4(17531), udp4(17532)};
    const Result first = assertReader(w, 0x107, r);
    ASSERT_EQ(1, first.ok);
    // Moved from the starting point 10 to 12, so that an update which set the reader back to its
    // starting point would show.
    onReader(first.reader, [](COMMENDSrWriterServiceRemoteReaderRW &rw) {
        rw.ackedSn = REDASequenceNumber{0, 12}; /* acknowledged meanwhile */
    });
    const COMMENDSrWriterServiceRemoteReaderRW before = readerRW(first.reader);
    const Snapshot counts = snapshot(w);
    // The listener calls counted from here on belong to the updates and not to the first
    // assertion.
    standIn.clearCalls();

    /* Unchanged: nothing added or deleted, every position kept. */
    {
        // These masks let the lines about added and deleted locators through, as the second block
        // proves by finding them. Without that, their absence here would say nothing.
        ScopedCommendMasks masks(0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_LOCAL);
        LogCapture log;
        r.callerValue = 5;
        r.filterIndex = 3;
        const Result again = assertReader(w, 0x107, r);
        ASSERT_EQ(1, again.ok);
        EXPECT_EQ(1, again.existed);
        EXPECT_FALSE(log.contains(" added for reader")) << log.text();
        EXPECT_FALSE(log.contains(" deleted for reader")) << log.text();
        const COMMENDSrWriterServiceRemoteReaderRW after = readerRW(first.reader);
        EXPECT_TRUE(REDASequenceNumber_isEqual(REDASequenceNumber{0, 12}, after.ackedSn))
            << str(after.ackedSn);
        EXPECT_EQ(5, after.callerValue);
        EXPECT_EQ(3, after.filterIndex);
        ASSERT_EQ(2, after.unicastLocatorCount);
        for (int i = 0; i < 2; ++i) {
            // Equal bytes mean that the reader still refers to the records it had, not to new ones
            // made for the same locators.
            EXPECT_EQ(0, std::memcmp(&before.unicastDestinations[i], &after.unicastDestinations[i],
                                     sizeof(REDAWeakReference)));
            EXPECT_EQ(0, std::memcmp(&before.unicastLocators[i], &after.unicastLocators[i],
                                     sizeof(REDAWeakReference)));
        }
        EXPECT_TRUE(snapshot(w) == counts);
        EXPECT_TRUE(g_modeCalls.size() == 1u) << "only the first assertion's";
        EXPECT_EQ(0, standIn.count(jixtest::StandInSlot::onNewWriterLocatorPair));
    }
    /* One locator replaced: one deleted, one added, the kept one moves. */
    {
        ScopedCommendMasks masks(0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_LOCAL);
        LogCapture log;
        r.unicast = {udp4(17532), udp4(17533)};
        const Result again = assertReader(w, 0x107, r);
        ASSERT_EQ(1, again.ok);
        int added = 0, deleted = 0;
        for (const std::string &line : log.lines()) {
            if (line.find(" added for reader") != std::string::npos) ++added;
            if (line.find(" deleted for reader") != std::string::npos) ++deleted;
        }
        EXPECT_EQ(1, added);
        EXPECT_EQ(1, deleted);
        const COMMENDSrWriterServiceRemoteReaderRW after = readerRW(first.reader);
        ASSERT_EQ(2, after.unicastLocatorCount);
        // Port 17532 was second in the old list and is first in the new one. The reader's array
        // follows the order of the latest list, but the entry still refers to the same
        // destination, so only its position changed.
        EXPECT_EQ(0, std::memcmp(&before.unicastDestinations[1], &after.unicastDestinations[0],
                                 sizeof(REDAWeakReference)));
        for (const COMMENDWriterServiceLocatorRW &l : locatorRecords(kOid)) {
            EXPECT_EQ(1, l.refcount);
        }
        EXPECT_EQ(2u, locatorRecords(kOid).size());
        EXPECT_EQ(2, writerRW(w).unicastLocatorCount);
        // One new pair for 17533 and one deleted for 17531; the unchanged assertion before added
        // nothing to either number, and 17532 was reported in neither way.
        EXPECT_EQ(1, standIn.count(jixtest::StandInSlot::onNewWriterLocatorPair));
        EXPECT_EQ(1, standIn.count(jixtest::StandInSlot::onDeletedWriterLocatorPair));
        EXPECT_EQ(2, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR));
    }
}

/* A reader that announces one locator twice holds one destination there,
 * and whatever its later assertions list, its removal gives back every
 * record and sender destination it took. */
TEST_F(SrWriterRemoteReaderTest, ALocatorAnnouncedTwiceIsOneDestination)
{
    ASSERT_NE(nullptr, service);
    const REDAWeakReference w = writerWith(kOid);
    setAvailable(w, 20, 10);
    const Snapshot empty = snapshot(w);
    const struct {
        std::vector<JIXNetioLocator> first, second;
    } cases[] = {
        {{udp4(17541), udp4(17541)}, {udp4(17541)}},
        {{udp4(17541)}, {udp4(17541), udp4(17541)}},
        {{udp4(17541), udp4(17542), udp4(17541)}, {udp4(17542), udp4(17541), udp4(17542)}},
    };
    // The same reader id and writer serve all three cases, so anything a case leaves behind shows
    // in its own comparison with the empty snapshot. In the third case the lists name two ports in
    // three entries each, which has to give two records with a refcount of 1, before and after the
    // update.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        Reader r;
        r.unicast = cases[i].first;
        const Result first = assertReader(w, 0x107, r);
        ASSERT_EQ(1, first.ok);
        for (const COMMENDWriterServiceLocatorRW &l : locatorRecords(kOid)) {
            EXPECT_EQ(1, l.refcount);
            EXPECT_EQ(1, l.remoteReaderCount);
        }
        r.unicast = cases[i].second;
        ASSERT_EQ(1, assertReader(w, 0x107, r).ok);
        for (const COMMENDWriterServiceLocatorRW &l : locatorRecords(kOid)) {
            EXPECT_EQ(1, l.refcount);
            EXPECT_EQ(1, l.remoteReaderCount);
        }
        ASSERT_EQ(1, removeReader(kOid, 0x107));
        EXPECT_TRUE(locatorRecords(kOid).empty());
        EXPECT_TRUE(snapshot(w) == empty);
    }
}

// Both kinds of reader are asserted at a writer whose samples reach 20 and whose first
// unacknowledged number is 10. The first starts at 10 and has nothing to catch up; the late
// joiners start at 1, get 20 as their target and share one late-joiner heartbeat event.
TEST_F(SrWriterRemoteReaderTest, StartingPointsAndLateJoinerEvent)
{
    ASSERT_NE(nullptr, service);
    const REDAWeakReference w = writerWith(kOid);
    setAvailable(w, 20, 10);
    Reader volatileReader;
    volatileReader.unicast = {udp4(17541)};
    const Result v = assertReader(w, 0x107, volatileReader);
    ASSERT_EQ(1, v.ok);
    const COMMENDSrWriterServiceRemoteReaderRW vr = readerRW(v.reader);
    EXPECT_TRUE(REDASequenceNumber_isEqual(REDASequenceNumber{0, 10}, vr.ackedSn))
        << str(vr.ackedSn);
    EXPECT_TRUE(REDASequenceNumber_isEqual(REDASequenceNumber{0, 10}, vr.nackBitmap.base));
    // The bitmap starts out at its full width from the starting point, so with a base of 10 it
    // spans the numbers 10 to 265.
    EXPECT_EQ(256u, static_cast<uint32_t>(vr.nackBitmap.numBits));
    EXPECT_EQ(0u, vr.flags & COMMEND_SR_WRITER_READER_FLAG_LATE_JOINER);
    EXPECT_EQ(0, vr.catchingUp);
    EXPECT_TRUE(pendingOf(service->sendLateJoinerHeartbeatListener).empty());

    /* Other readers acknowledged up to 15; a late joiner starts at the
     * history's first sample and catches up to the last. */
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        // Moved by hand, so that a late joiner starting at 1 is clearly behind it and cannot be
        // confused with a reader standing at it.
        rw.firstUnackedSn = REDASequenceNumber{0, 15};
    });
    Reader late = volatileReader;
    late.lateJoinerMode = 1;
    const Result l = assertReader(w, 0x207, late);
    ASSERT_EQ(1, l.ok);
    const COMMENDSrWriterServiceRemoteReaderRW lr = readerRW(l.reader);
    EXPECT_TRUE(REDASequenceNumber_isEqual(REDASequenceNumber{0, 1}, lr.ackedSn))
        << str(lr.ackedSn);
    EXPECT_TRUE(REDASequenceNumber_isEqual(REDASequenceNumber{0, 20}, lr.targetSn))
        << str(lr.targetSn);
    EXPECT_EQ(1, lr.catchingUp);
    EXPECT_EQ(0, lr.caughtUp);
    EXPECT_NE(0u, lr.flags & COMMEND_SR_WRITER_READER_FLAG_LATE_JOINER);
    const Result l2 = assertReader(w, 0x307, late);
    ASSERT_EQ(1, l2.ok);
    // The event belongs to the writer and not to the reader: the first late joiner posts it and
    // sets the flag checked next, and the second finds it posted and adds none.
    EXPECT_EQ(1u, pendingOf(service->sendLateJoinerHeartbeatListener).size());
    EXPECT_EQ(1, writerRW(w).lateJoinerHeartbeatEventPosted);
    // The two late joiners at 1. The first reader was counted as standing at the first
    // unacknowledged number while that was 10, and moving the number by hand does not count it
    // anew.
    EXPECT_EQ(2, writerRW(w).readersBehindFirstUnacked);
}

// The two values of a call say whether some reader acknowledges and whether some does not; they
// are no counts. The first reader gives {1, 0}, the one that does not acknowledge {1, 1}, and its
// removal {1, 0} again. The last reader acknowledges like the first, which changes neither value,
// so no fourth call comes.
TEST_F(SrWriterRemoteReaderTest, AcknowledgmentModeChangesAreReported)
{
    ASSERT_NE(nullptr, service);
    const REDAWeakReference w = writerWith(kOid);
    Reader acking;
    acking.unicast = {udp4(17551)};
    Reader nonAcking = acking;
    nonAcking.positiveAcksDisabled = 1;
    ASSERT_EQ(1, assertReader(w, 0x107, acking).ok);
    ASSERT_EQ(1, assertReader(w, 0x207, nonAcking).ok);
    ASSERT_EQ(1, removeReader(kOid, 0x207));
    ASSERT_EQ(1, assertReader(w, 0x307, acking).ok);
    EXPECT_EQ((std::vector<ModeCall>{{1, 0}, {1, 1}, {1, 0}}), g_modeCalls);
    const COMMENDSrWriterServiceWriterRW wr = writerRW(w);
    EXPECT_EQ(2, wr.activeReaderCount);
    EXPECT_EQ(0, wr.nonAckingReaderCount);
}

/* The HEARTBEAT submessages (id 0x07) of a message. */
struct Heartbeat {
    uint8_t flags;
    uint32_t readerId, writerId;
    REDASequenceNumber first, last;
    uint32_t count;
};
std::vector<Heartbeat> heartbeatsOf(const std::string &m)
{
    std::vector<Heartbeat> out;
    // The submessages start behind the RTPS header, which takes 20 bytes.
    size_t at = 20;
    while (at + 4 <= m.size()) {
        const uint8_t id = static_cast<uint8_t>(m[at]);
        const uint8_t flags = static_cast<uint8_t>(m[at + 1]);
        // Bit 0 of the flags gives the byte order of this one submessage, so it is read anew for
        // each. The bytes 1C 00 are a length of 28 when it is set.
        const bool little = (flags & 1) != 0;
        auto u16 = [&](size_t p) {
            const uint8_t a = static_cast<uint8_t>(m[p]), b = static_cast<uint8_t>(m[p + 1]);
            return static_cast<uint16_t>(little ? (a | b << 8) : (a << 8 | b));
        };
        auto u32 = [&](size_t p) {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) {
                const uint32_t o = static_cast<uint8_t>(m[p + static_cast<size_t>(i)]);
                v |= little ? o << (8 * i) : o << (8 * (3 - i));
            }
            return v;
        };
        // The entity ids are byte sequences in RTPS and not integers, so they are read in the
        // order sent, whatever the flag says.
        auto be32 = [&](size_t p) {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v = v << 8 | static_cast<uint8_t>(m[p + static_cast<size_t>(i)]);
            return v;
        };
        const uint16_t length = u16(at + 2);
        // A HEARTBEAT body takes 28 bytes: two ids of 4, two sequence numbers of 8 and a count of
        // 4. The bound keeps the reads below within the message when it was cut short.
        if (id == 0x07 && at + 4 + 28 <= m.size()) {
            Heartbeat h;
            h.flags = flags;
            h.readerId = be32(at + 4);
            h.writerId = be32(at + 8);
            h.first = REDASequenceNumber{static_cast<int32_t>(u32(at + 12)), u32(at + 16)};
            h.last = REDASequenceNumber{static_cast<int32_t>(u32(at + 20)), u32(at + 24)};
            h.count = u32(at + 28);
            out.push_back(h);
        }
        // In RTPS a length of 0 can mark the last submessage as reaching to the end of the
        // message. Going on by 4 bytes would take its body for the next header.
        if (length == 0) break;
        at += 4 + length;
    }
    return out;
}

// Asserting a reader sends it a HEARTBEAT at once, which counts in the writer's, the reader's and
// the locator record's statistics alike. One sent for liveliness takes its number from the same
// counter but leaves the writer's statistics as they were.
TEST_F(SrWriterRemoteReaderTest, PreemptiveHeartbeatOnTheWireThenLiveliness)
{
    ASSERT_NE(nullptr, service);
    UdpSink sink;
    ASSERT_NE(0u, sink.port());
    const REDAWeakReference w = writerWith(kOid);
    setAvailable(w, 20, 10);
    // The counter is compared by difference, so the test does not depend on the number a new
    // writer starts with.
    const int32_t countBefore = writerRW(w).heartbeatCount;
    Reader r;
    r.unicast = {udp4(sink.port())};
    const Result a = assertReader(w, 0x107, r);
    ASSERT_EQ(1, a.ok);
    // Hands over what has arrived since the last call, so the later calls show the liveliness
    // message alone and, for the quiet writer, nothing.
    std::vector<std::string> messages = sink.messages();
    ASSERT_EQ(1u, messages.size());
    std::vector<Heartbeat> hb = heartbeatsOf(messages[0]);
    ASSERT_EQ(1u, hb.size());
    // The mask leaves out bit 0, the byte order. Bit 1 is the final flag and bit 2 the liveliness
    // flag, so 0x02 is final alone and 0x06 is both.
    EXPECT_EQ(0x02, hb[0].flags & 0x06) << "final, no liveliness";
    EXPECT_EQ(0x107u, hb[0].readerId);
    EXPECT_EQ(kOid, hb[0].writerId);
    EXPECT_TRUE(REDASequenceNumber_isEqual(REDASequenceNumber{0, 10}, hb[0].first))
        << str(hb[0].first);
    EXPECT_TRUE(REDASequenceNumber_isEqual(REDASequenceNumber{0, 20}, hb[0].last))
        << str(hb[0].last);
    EXPECT_EQ(static_cast<uint32_t>(countBefore + 1), hb[0].count);
    COMMENDWriterProtocolStatistics ws;
    ASSERT_EQ(1, service->base.getLocalWriterStatistics(&service->base, &ws, &w, 0, worker));
    EXPECT_EQ(1u, ws.sent_heartbeat_count);
    // The 28 bytes of the body and the 4 of its submessage header; the RTPS header is not counted.
    EXPECT_EQ(32u, ws.sent_heartbeat_bytes);
    const COMMENDSrWriterServiceRemoteReaderRW rr = readerRW(a.reader);
    EXPECT_EQ(1u, rr.statistics.sent_heartbeat_count);
    EXPECT_EQ(32u, rr.statistics.sent_heartbeat_bytes);
    const std::vector<COMMENDWriterServiceLocatorRW> records = locatorRecords(kOid);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(1u, records[0].statisticsBlock.sent_heartbeat_count);
    EXPECT_EQ(32u, records[0].statisticsBlock.sent_heartbeat_bytes);

    ASSERT_EQ(1, service->base.assertLiveliness(&service->base, &w, worker));
    std::vector<std::string> more = sink.messages();
    ASSERT_EQ(1u, more.size());
    hb = heartbeatsOf(more[0]);
    ASSERT_EQ(1u, hb.size());
    EXPECT_EQ(0x06, hb[0].flags & 0x06) << "final and liveliness";
    EXPECT_EQ(static_cast<uint32_t>(countBefore + 2), hb[0].count) << "the one counter";
    ASSERT_EQ(1, service->base.getLocalWriterStatistics(&service->base, &ws, &w, 0, worker));
    EXPECT_EQ(1u, ws.sent_heartbeat_count) << "liveliness is not counted";
    EXPECT_EQ(32u, ws.sent_heartbeat_bytes);

    messages.insert(messages.end(), more.begin(), more.end());
    decodesInTshark(messages, "0x07", "preemptive_heartbeat");

    /* Disabled: no message at assertion. */
    const REDAWeakReference quiet = writerWith(
        kOid + 1,
        [](COMMENDSrWriterServiceWriterProperty &p) { p.disablePreemptiveHeartbeat = 1; });
    ASSERT_EQ(1, assertReader(quiet, 0x207, r).ok);
    EXPECT_TRUE(sink.messages().empty());
}

// Forgetting a filter does more than reset the index where the reader is in a unicast record: its
// entry leaves that record, so the reader count there drops from 1 to 0 along with the filtered
// count. The record itself stays in the table, since the reader still exists.
TEST_F(SrWriterRemoteReaderTest, InvalidateFilterTakesTheReaderOutOfItsDestinations)
{
    ASSERT_NE(nullptr, service);
    const REDAWeakReference w = writerWith(kOid);
    Reader filtered;
    filtered.unicast = {udp4(17561)};
    filtered.filterIndex = 4;
    const Result a = assertReader(w, 0x107, filtered);
    ASSERT_EQ(1, a.ok);
    std::vector<COMMENDWriterServiceLocatorRW> records = locatorRecords(kOid);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(1, records[0].filteredReaderCount);
    EXPECT_EQ(1, records[0].remoteReaderCount);
    const MIGRtpsGuid guid = guidOf(0x107);
    EXPECT_EQ(1, service->base.invalidateRemoteReaderFilter(&service->base, kOid, &guid, worker));
    records = locatorRecords(kOid);
    EXPECT_EQ(0, records[0].filteredReaderCount);
    EXPECT_EQ(0, records[0].remoteReaderCount);
    EXPECT_EQ(COMMEND_SR_WRITER_NO_FILTER_INDEX, readerRW(a.reader).filterIndex);

    /* Without unicast destinations only the index changes. */
    Reader nowhere;
    nowhere.filterIndex = 6;
    const Result b = assertReader(w, 0x207, nowhere);
    ASSERT_EQ(1, b.ok);
    const MIGRtpsGuid other = guidOf(0x207);
    EXPECT_EQ(1, service->base.invalidateRemoteReaderFilter(&service->base, kOid, &other, worker));
    EXPECT_EQ(COMMEND_SR_WRITER_NO_FILTER_INDEX, readerRW(b.reader).filterIndex);
    // A reader that was not asserted gives 0, in contrast to the known reader without
    // destinations, which gives 1.
    const MIGRtpsGuid unknown = guidOf(0x307);
    EXPECT_EQ(0,
              service->base.invalidateRemoteReaderFilter(&service->base, kOid, &unknown, worker));
}

// Seventeen unicast locators, or two multicast ones, are refused before a record is made. The
// table is checked after both attempts, so neither may have left a reader.
TEST_F(SrWriterRemoteReaderTest, PreconditionsRefuseTooManyLocators)
{
    ASSERT_NE(nullptr, service);
    const REDAWeakReference w = writerWith(kOid);
    Reader many;
    for (uint32_t i = 0; i < 17; ++i) many.unicast.push_back(udp4(17600 + i));
    LogCapture log;
    EXPECT_EQ(0, assertReader(w, 0x107, many).ok);
    Reader twoMulticast;
    JIXNetioLocator m = udp4(7400);
    // A first byte from 224 to 239 makes an IPv4 address a multicast one.
    m.address[12] = 239;
    // The same locator twice still counts as two: the limit looks at the length of the list,
    // whereas a repeated unicast locator is accepted and ends up as one destination.
    twoMulticast.multicast = {m, m};
    EXPECT_EQ(0, assertReader(w, 0x207, twoMulticast).ok);
    EXPECT_TRUE(log.contains("precondition"));
    EXPECT_EQ(0, recordCount(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER));
}

/* Every failure of an assertion leaves the writer, the tables and the
 * sender as they were: allocation failures at each step, and a publication
 * service that refuses an unreachable destination after a reachable one
 * was added. */
TEST_F(SrWriterRemoteReaderTest, FailedAssertionIsUndone)
{
    ASSERT_NE(nullptr, service);
    COMMENDWriterSampleListener refusing = standIn.sampleListener;
    // A writer is given its sample listener when it is made, so the refusal concerns the picky
    // writer alone; the other one accepts unreachable destinations throughout the test.
    refusing.onDestinationUnreachable = refuseUnreachable;
    const REDAWeakReference w = writerWith(
        kOid, [](COMMENDSrWriterServiceWriterProperty &p) { p.multicastRepairThreshold = 4; });
    const REDAWeakReference picky = writerWith(kOid + 1, nullptr, &refusing);
    setAvailable(w, 20, 10);
    /* A reader already there shares the destination. */
    Reader r;
    r.unicast = {udp4(17571), udp4(17572)};
    r.lateJoinerMode = 1;
    ASSERT_EQ(1, assertReader(w, 0x107, r).ok);

    {
        Reader refused;
        // The reachable locator comes first on purpose: it has been added when the second is
        // refused, so there is something to take back.
        refused.unicast = {udp4(17573), ofKind(VEXA_TRANSPORT_CLASSID_UDPv6, 7420)};
        const Snapshot before = snapshot(picky);
        LogCapture log;
        EXPECT_EQ(0, assertReader(picky, 0x207, refused).ok);
        EXPECT_TRUE(snapshot(picky) == before);
        EXPECT_TRUE(log.contains("onDestinationUnreachable"));
    }

    const Snapshot before = snapshot(w);
    const size_t modeCallsBefore = g_modeCalls.size();
    Reader nonAcking = r;
    nonAcking.positiveAcksDisabled = 1;
    int failures = 0;
    // Each turn runs the same assertion with an allocation failing at another step, until a run
    // gets through without one. A failed turn has to leave the snapshot taken above, since the
    // next turn starts from what it left.
    for (jixtest::AllocationFailureSweep sweep("assertRemoteReader"); sweep.next();) {
        LogCapture quiet;
        // Notes the entries held in the worker's area before the assertion, so that an error path
        // which returns without giving one back is caught at the step where it happens.
        jixtest::AreaEntries held(worker);
        // Armed and disarmed right around the assertion, so that the allocations of the test's own
        // strings and checks are not the ones to fail.
        sweep.arm();
        const Result a = assertReader(w, 0x307, nonAcking);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (complete) {
            EXPECT_EQ(1, a.ok);
            break;
        }
        EXPECT_EQ(0, a.ok) << "step " << sweep.step();
        // A success in spite of a failed allocation is reported above; the reader is then removed
        // so that the next step asserts a new reader again and does not update this one.
        if (a.ok) {
            removeReader(kOid, 0x307);
            continue;
        }
        ++failures;
        EXPECT_TRUE(snapshot(w) == before) << "step " << sweep.step();
        const COMMENDSrWriterServiceWriterRW wr = writerRW(w);
        EXPECT_EQ(0, wr.nonAckingReaderCount) << "step " << sweep.step();
    }
    // Guards against a sweep that ends early: without some failures on the way the checks in the
    // loop would have proved little.
    EXPECT_GT(failures, 5);
    /* A mode change reported by an undone assertion was reported back:
     * (1, 1) and (1, 0) alternate, the complete run's (1, 1) last. */
    ASSERT_GT(g_modeCalls.size(), modeCallsBefore);
    // An undone assertion that got as far as the mode change adds two calls and the complete one
    // adds one, so the number is odd: three such failures give 2 * 3 + 1 = 7.
    EXPECT_EQ(1u, (g_modeCalls.size() - modeCallsBefore) % 2);
    for (size_t i = modeCallsBefore; i < g_modeCalls.size(); ++i) {
        const ModeCall expected = (i - modeCallsBefore) % 2 == 0 ? ModeCall{1, 1} : ModeCall{1, 0};
        EXPECT_TRUE(g_modeCalls[i] == expected) << i;
    }
    const COMMENDSrWriterServiceWriterRW wr = writerRW(w);
    EXPECT_EQ(2, wr.activeReaderCount);
    EXPECT_EQ(1, wr.nonAckingReaderCount);
    ASSERT_FALSE(g_modeCalls.empty());
    EXPECT_TRUE((g_modeCalls.back() == ModeCall{1, 1}));
    // The complete run left its reader in place. It has to go so that the next assertion that does
    // not acknowledge changes the mode once more, from {1, 0} to {1, 1}.
    ASSERT_EQ(1, removeReader(kOid, 0x307));

    /* Failures after the record and the counts were made: the publication
     * service refusing the mode change, and a destination the writer
     * cannot attach (a token bucket the job dispatcher does not know). */
    const Snapshot settled = snapshot(w);
    g_modeCalls.clear();
    // The refusal comes after the reader was counted, so the undoing has to lower the counts and
    // to report the old mode, which it does although the listener still answers 0.
    g_modeResult = 0;
    EXPECT_EQ(0, assertReader(w, 0x407, nonAcking).ok);
    EXPECT_TRUE(snapshot(w) == settled);
    EXPECT_EQ((std::vector<ModeCall>{{1, 1}, {1, 0}}), g_modeCalls);
    g_modeResult = 1;
    g_modeCalls.clear();
    Reader fresh = nonAcking;
    // A port no reader has yet, so that the assertion has to make a new destination record and
    // meets the writer's token bucket on the way.
    fresh.unicast = {udp4(17574)};
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &ro, COMMENDSrWriterServiceWriterRW &) {
        ro.tokenBucket = reinterpret_cast<JIXEventJobDispatcherTokenBucket *>(&ro);
    });
    {
        LogCapture log;
        EXPECT_EQ(0, assertReader(w, 0x507, fresh).ok);
        EXPECT_TRUE(log.contains("assert job agent"));
    }
    // Put back before the writer is used again, since it still holds an address that belongs to no
    // token bucket.
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &ro, COMMENDSrWriterServiceWriterRW &) {
        ro.tokenBucket = nullptr;
    });
    EXPECT_TRUE(snapshot(w) == settled);
    EXPECT_EQ((std::vector<ModeCall>{{1, 1}, {1, 0}}), g_modeCalls);

    /* An update refused half-way leaves the reader with what stands: the
     * kept destination, not the one removed nor those not reached; its
     * removal then gives everything back. */
    {
        const Snapshot empty = snapshot(picky);
        Reader first;
        first.unicast = {udp4(17576), udp4(17577)};
        const Result known = assertReader(picky, 0x607, first);
        ASSERT_EQ(1, known.ok);
        Reader changed;
        // Against the old list of 17576 and 17577, the first entry is kept, the second is refused
        // and the third is not reached, while 17576 is no longer wanted. What stands afterwards is
        // 17577 alone, and the reader's count has to say 1 so that its removal gives back neither
        // more nor less.
        changed.unicast = {udp4(17577), ofKind(VEXA_TRANSPORT_CLASSID_UDPv6, 7421), udp4(17578)};
        LogCapture log;
        EXPECT_EQ(0, assertReader(picky, 0x607, changed).ok);
        EXPECT_TRUE(log.contains("updating locators associated to remote reader"));
        const COMMENDSrWriterServiceRemoteReaderRW rw = readerRW(known.reader);
        ASSERT_EQ(1, rw.unicastLocatorCount);
        JIXNetioLocator l;
        ASSERT_TRUE(JIXNetioSender_getLocatorFromWR(facade->head.sender, &l,
                                                    &rw.unicastDestinations[0], worker));
        EXPECT_EQ(17577u, l.port);
        EXPECT_EQ(1u, locatorRecords(kOid + 1).size());
        EXPECT_EQ(1, removeReader(kOid + 1, 0x607));
        EXPECT_TRUE(snapshot(picky) == empty);
    }
}

}  // namespace

namespace {

// Overwrites the first two address bytes of a loopback locator, which makes it a multicast one.
// All groups have one address and differ by port, so readers given the same port share a
// destination.
JIXNetioLocator group(uint32_t port)
{
    JIXNetioLocator l = udp4(port, 5);
    l.address[12] = 239;
    l.address[13] = 255;
    return l;
}

/* Multicast destinations, in a network namespace of the test's own (the
 * transport pings new destinations, and multicast must not leave on the
 * machine's interfaces): readers sharing a group count the record down,
 * gaining a multicast destination gives up the unicast registrations,
 * losing it takes them back, and removal gives every destination back. */
TEST_F(SrWriterRemoteReaderTest, MulticastDestinationsInANamespace)
{
    ASSERT_NE(nullptr, service);
    // The whole test runs inside the lambda, so what the namespace holds, the link included, is
    // there for each assertion and gone afterwards.
    JIX_IN_NET_NAMESPACE([&] {
        ASSERT_NO_FATAL_FAILURE(addMulticastLink());
        const REDAWeakReference w = writerWith(kOid);
        const Snapshot empty = snapshot(w);
        Reader shared;
        shared.unicast = {udp4(17581)};
        shared.multicast = {group(7481)};
        for (uint32_t objectId : {0x107u, 0x207u, 0x307u}) {
            const Result r = assertReader(w, objectId, shared);
            ASSERT_EQ(1, r.ok) << std::hex << objectId;
            const COMMENDSrWriterServiceRemoteReaderRW rw = readerRW(r.reader);
            EXPECT_EQ(1, rw.multicastCount);
            EXPECT_EQ(1, rw.groupCount);
            EXPECT_EQ(1, rw.unicastLocatorCount) << "a destination, not registered";
            EXPECT_EQ(0, rw.pendingAckMode);
        }
        std::vector<COMMENDWriterServiceLocatorRW> records = locatorRecords(kOid);
        ASSERT_EQ(1u, records.size()) << "no unicast record for readers with multicast";
        // The sign tells the two kinds of record apart: unicast readers count the refcount up and
        // multicast readers count it down, so three readers in a group give -3. The usage count
        // goes up in both cases.
        EXPECT_EQ(-3, records[0].refcount);
        EXPECT_EQ(3, records[0].usagecount);
        // The group record belongs to the destination and not to the reader, so three readers
        // sharing it make one.
        EXPECT_EQ(1, recordCount(COMMEND_SR_WRITER_TABLE_NAME_GROUP));
        COMMENDSrWriterServiceWriterRW wr = writerRW(w);
        EXPECT_EQ(1, wr.multicastLocatorCount);
        EXPECT_EQ(0, wr.unicastLocatorCount);
        EXPECT_EQ(3, REDAInlineList_getSize(&wr.multicastPendingAckList));

        /* Re-asserted unchanged: nothing added or deleted, no sender work. */
        {
            // Taken anew here because the three readers are now part of the expected state; the
            // empty snapshot is kept for the end of the test.
            const Snapshot settled = snapshot(w);
            ScopedCommendMasks masks(0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_LOCAL);
            LogCapture log;
            const Result again = assertReader(w, 0x107, shared);
            ASSERT_EQ(1, again.ok);
            EXPECT_EQ(1, again.existed);
            EXPECT_FALSE(log.contains(" added for reader")) << log.text();
            EXPECT_FALSE(log.contains(" deleted for reader")) << log.text();
            EXPECT_TRUE(snapshot(w) == settled);
            EXPECT_EQ(-3, locatorRecords(kOid)[0].refcount);
        }

        /* One reader leaves; the group stays. */
        ASSERT_EQ(1, removeReader(kOid, 0x307));
        records = locatorRecords(kOid);
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(-2, records[0].refcount);
        EXPECT_EQ(1, recordCount(COMMEND_SR_WRITER_TABLE_NAME_GROUP)) << "kept with its writer";

        /* A unicast reader gains the multicast destination, then loses it. */
        Reader alone;
        alone.unicast = {udp4(17582)};
        const Result a = assertReader(w, 0x407, alone);
        ASSERT_EQ(1, a.ok);
        EXPECT_EQ(1, writerRW(w).unicastLocatorCount);
        Reader gained = alone;
        gained.multicast = {group(7481)};
        // The reader keeps its unicast destination in its own record but leaves the unicast
        // writer-locator record, which goes with it as it had no other reader. The group's record
        // goes from -2 to -3.
        ASSERT_EQ(1, assertReader(w, 0x407, gained).ok);
        COMMENDSrWriterServiceRemoteReaderRW rw = readerRW(a.reader);
        EXPECT_EQ(1, rw.multicastCount);
        EXPECT_EQ(1, rw.unicastLocatorCount);
        records = locatorRecords(kOid);
        ASSERT_EQ(1u, records.size()) << "the unicast record went with its only reader";
        EXPECT_EQ(-3, records[0].refcount);
        EXPECT_EQ(0, writerRW(w).unicastLocatorCount);
        // The way back: asserted without multicast, the reader leaves the group, which returns to
        // -2, and gets a unicast record again with a refcount of 1.
        ASSERT_EQ(1, assertReader(w, 0x407, alone).ok);
        rw = readerRW(a.reader);
        EXPECT_EQ(0, rw.multicastCount);
        EXPECT_EQ(0, rw.groupCount);
        ASSERT_EQ(1, rw.unicastLocatorCount);
        records = locatorRecords(kOid);
        ASSERT_EQ(2u, records.size()) << "registered again at its unicast destination";
        EXPECT_EQ(1, records[0].refcount);
        EXPECT_EQ(-2, records[1].refcount);
        EXPECT_EQ(1, writerRW(w).unicastLocatorCount);

        /* A first-choice list with one multicast and one unicast locator:
         * the reader's own lists are not consulted. */
        Reader chosen;
        chosen.unicast = {udp4(17583)};
        chosen.multicast = {group(7482)};
        chosen.firstChoice = {group(7483), udp4(17584)};
        // Port 7482 and port 17583 must not appear anywhere: a first-choice list that is not empty
        // supplies both kinds of destination.
        const Result f = assertReader(w, 0x507, chosen);
        ASSERT_EQ(1, f.ok);
        rw = readerRW(f.reader);
        ASSERT_EQ(1, rw.multicastCount);
        ASSERT_EQ(1, rw.unicastLocatorCount);
        JIXNetioLocator m, u;
        ASSERT_TRUE(JIXNetioSender_getLocatorFromWR(facade->head.sender, &m,
                                                    &rw.multicastDestinations[0], worker));
        ASSERT_TRUE(JIXNetioSender_getLocatorFromWR(facade->head.sender, &u,
                                                    &rw.unicastDestinations[0], worker));
        EXPECT_EQ(7483u, m.port);
        EXPECT_EQ(17584u, u.port);

        /* Removal gives back every destination and record but the groups. */
        for (uint32_t objectId : {0x107u, 0x207u, 0x407u, 0x507u}) {
            EXPECT_EQ(1, removeReader(kOid, objectId)) << std::hex << objectId;
        }
        Snapshot after = snapshot(w);
        // The groups of ports 7481 and 7483. The one of 7482 was in a list that was left aside, so
        // it was never made.
        EXPECT_EQ(2, after.tables[2]) << "the groups";
        // The groups stay with the writer, so their number is taken out of the comparison; all
        // other counts must be back where they began.
        after.tables[2] = empty.tables[2];
        EXPECT_TRUE(after == empty);
    });
}

class SrWriterRemoteReaderLimitedReferencesTest : public SrWriterRemoteReaderTest {
protected:
    // Set before SetUp makes the database, so that its weak references are limited from the start.
    SrWriterRemoteReaderLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }
};

/* An assertion that runs out of weak references at any of its records (the
 * reader's, its multicast group's, its writer-locator records') is undone
 * whole: each refusal leaves the tables and the writer's counts as they
 * were, and once references are to be had again the reader is asserted,
 * removed and asserted anew. */
TEST_F(SrWriterRemoteReaderLimitedReferencesTest, AnAssertionOutOfWeakReferencesIsUndone)
{
    ASSERT_NE(nullptr, service);
    JIX_IN_NET_NAMESPACE([&] {
        ASSERT_NO_FATAL_FAILURE(addMulticastLink());
        const REDAWeakReference w = writerWith(
            kOid, [](COMMENDSrWriterServiceWriterProperty &p) { p.multicastRepairThreshold = 4; });
        Reader r;
        r.unicast = {udp4(17591)};
        r.multicast = {group(7491)};
        r.lateJoinerMode = 1;
        /* Another writer's reader makes the destinations, so that they
         * need no new reference here. */
        const REDAWeakReference other = writerWith(kOid + 1);
        ASSERT_EQ(1, assertReader(other, 0x207, r).ok);
        const Snapshot before = snapshot(w);
        // Takes up references so that a chosen number is left, which makes the assertion fail at
        // one record after another as that number grows.
        WeakReferencePadding padding(database, worker);
        int refused = 0;
        Result a;
        // Starts with no reference left and grants one more in each turn, so each refusal comes as
        // far into the assertion as the references allow. The bound of 64 ends the loop if no
        // number suffices, and the check behind it then fails.
        for (int32_t left = 0; left < 64; ++left) {
            padding.leave(left);
            {
                LogCapture quiet;
                a = assertReader(w, 0x107, r);
            }
            // Given back before the tables are looked at and before the next turn takes its share
            // again, so that the shortage covers the assertion alone.
            padding.release();
            if (a.ok == 1) break;
            ++refused;
            ASSERT_TRUE(snapshot(w) == before) << "references left " << left;
        }
        ASSERT_EQ(1, a.ok);
        EXPECT_GE(refused, 3) << "the group, the reader and its locator records";
        const COMMENDSrWriterServiceRemoteReaderRW rw = readerRW(a.reader);
        EXPECT_EQ(1, rw.multicastCount);
        EXPECT_EQ(1, rw.groupCount);
        EXPECT_EQ(1, rw.unicastLocatorCount);
        ASSERT_EQ(1, removeReader(kOid, 0x107));
        const Result again = assertReader(w, 0x107, r);
        ASSERT_EQ(1, again.ok);
        // The removed reader left no record behind, so asserting the same id makes a new reader
        // and does not update an old one.
        EXPECT_EQ(0, again.existed);
        ASSERT_EQ(1, removeReader(kOid, 0x107));
        ASSERT_EQ(1, removeReader(kOid + 1, 0x207));
    });
}

/* A reader asserted again with another content-filter index keeps the
 * filtered-reader count of each record that lists it right, whether it
 * stays at its destination or moves, so that the count falls back to the
 * readers still filtered there once it is removed. */
TEST_F(SrWriterRemoteReaderTest, ReassertedFilterIndexKeepsTheFilteredReaderCounts)
{
    ASSERT_NE(nullptr, service);
    const int32_t none = COMMEND_SR_WRITER_NO_FILTER_INDEX;
    // Two ports are looked at: atFirst is the count where the reader began and atSecond the count
    // where a moving one ends. For the fourth row, a reader without a filter goes to the second
    // port and gets index 5 on the way, which gives 0 at the first and 1 at the second.
    const struct {
        const char *name;
        int32_t before;
        int32_t after;
        bool moves;
        int16_t atFirst;  /* at the first destination after the new assertion */
        int16_t atSecond; /* at the second one (the reader moved there) */
    } cases[] = {
        {"filter given", none, 5, false, 1, 0},
        {"filter taken away", 5, none, false, 0, 0},
        {"filter changed", 4, 5, false, 1, 0},
        {"filter given while moving", none, 5, true, 0, 1},
        {"filter taken away while moving", 5, none, true, 0, 0},
    };
    uint32_t oid = kOid;
    uint32_t port = 17621;
    for (const auto &c : cases) {
        // A writer and a pair of ports of its own for each case, so the counts of one case cannot
        // reach into the next.
        const REDAWeakReference w = writerWith(oid);
        /* The filtered-reader count of the record at port (-1: none). */
        auto countAt = [&](uint32_t at) {
            int count = -1;
            REDACursor *cursor = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
            REDACursor_gotoTopFnc(cursor);
            while (REDACursor_gotoNextFnc(cursor)) {
                const auto *key = static_cast<const COMMENDWriterServiceLocatorKey *>(
                    REDACursor_getKeyFnc(cursor));
                JIXNetioLocator l;
                // Passes over the records of other writers, multicast ones, and those at other
                // ports or whose destination cannot be turned back into a locator.
                if (key->writerOid != oid || key->multicastKind != 0 ||
                    !JIXNetioSender_getLocatorFromWR(facade->head.sender, &l, &key->destinationWR,
                                                     worker) ||
                    l.port != at) {
                    continue;
                }
                COMMENDWriterServiceLocatorRW rw;
                REDACursor_copyReadWriteArea(cursor, nullptr, &rw, static_cast<int>(sizeof rw), 0,
                                             0);
                count = rw.filteredReaderCount;
            }
            release(cursor);
            return count;
        };
        // This reader and the second one hold the records at both ports and have no filter. The
        // records therefore outlive the moving reader, and the counts after its removal read 0 and
        // not the -1 of a missing record.
        Reader stays;
        stays.unicast = {udp4(port)};
        ASSERT_EQ(1, assertReader(w, 0x107, stays).ok) << c.name;
        Reader second;
        second.unicast = {udp4(port + 1)};
        ASSERT_EQ(1, assertReader(w, 0x307, second).ok) << c.name;
        Reader moving;
        moving.unicast = {udp4(port)};
        moving.filterIndex = c.before;
        ASSERT_EQ(1, assertReader(w, 0x207, moving).ok) << c.name;
        moving.filterIndex = c.after;
        if (c.moves) moving.unicast = {udp4(port + 1)};
        const Result again = assertReader(w, 0x207, moving);
        ASSERT_EQ(1, again.ok) << c.name;
        // The new assertion has to find the reader and update it; a reader made anew would get its
        // counts right without showing what this test is about.
        EXPECT_EQ(1, again.existed) << c.name;
        EXPECT_EQ(c.after, readerRW(again.reader).filterIndex) << c.name;
        EXPECT_EQ(c.atFirst, countAt(port)) << c.name;
        EXPECT_EQ(c.atSecond, countAt(port + 1)) << c.name;
        ASSERT_EQ(1, removeReader(oid, 0x207)) << c.name;
        EXPECT_EQ(0, countAt(port)) << c.name << ", removed";
        EXPECT_EQ(0, countAt(port + 1)) << c.name << ", removed";
        ++oid;
        port += 2;
    }
}

/* A reader reached through a multicast destination of a synchronous
 * writer is in no unicast record: forgetting its filter only resets the
 * index, whether or not another reader holds a record at its unicast
 * destination, and the other reader's entry stays. */
/* A fifth reader at a destination is listed there beyond the cache: its
 * filter index counts in the record as a cached reader's does, when it is
 * asserted again with one, and no longer once it is gone. */
TEST_F(SrWriterRemoteReaderTest, AFilteredReaderBeyondTheCacheIsCountedUntilItGoes)
{
    ASSERT_NE(nullptr, service);
    const REDAWeakReference w = writerWith(kOid);
    setAvailable(w, 20, 10);
    Reader r;
    r.unicast = {udp4(17611)};
    // The ids 0x107, 0x207, 0x307, 0x407 and 0x507, which makes five readers at one destination.
    for (uint32_t objectId = 0x107; objectId <= 0x507; objectId += 0x100) {
        ASSERT_EQ(1, assertReader(w, objectId, r).ok) << std::hex << objectId;
    }
    ASSERT_EQ(1u, locatorRecords(kOid).size());
    // Four with five readers listed: this counts the entries cached in the record, and the fifth
    // reader is in the list only.
    ASSERT_EQ(4, locatorRecords(kOid)[0].remoteReaderCount);
    EXPECT_EQ(0, locatorRecords(kOid)[0].filteredReaderCount);
    Reader filtered = r;
    filtered.filterIndex = 4;
    ASSERT_EQ(1, assertReader(w, 0x507, filtered).ok);
    EXPECT_EQ(1, locatorRecords(kOid)[0].filteredReaderCount);
    ASSERT_EQ(1, removeReader(kOid, 0x507));
    EXPECT_EQ(0, locatorRecords(kOid)[0].filteredReaderCount) << "the reader gone";
    for (uint32_t objectId = 0x107; objectId <= 0x407; objectId += 0x100) {
        // The four cached readers go as well, and the record has to vanish with the last: a
        // reference that the fifth reader failed to give back would keep it in the table.
        ASSERT_EQ(1, removeReader(kOid, objectId)) << std::hex << objectId;
    }
    EXPECT_TRUE(locatorRecords(kOid).empty());
}

// The filtered reader knows its unicast destination but stands in no unicast record because it has
// multicast. In the first case there is no such record to be found, and in the second the one
// found belongs to the other reader, whose entry and filter index must be left alone.
TEST_F(SrWriterRemoteReaderTest, InvalidateFilterOfAMulticastReaderOnlyResetsItsIndex)
{
    ASSERT_NE(nullptr, service);
    JIX_IN_NET_NAMESPACE([&] {
        ASSERT_NO_FATAL_FAILURE(addMulticastLink());
        const REDAWeakReference w = writerWith(kOid);
        const struct {
            const char *name;
            bool sharedUnicast;
        } cases[] = {{"alone at its unicast destination", false},
                     {"unicast destination held by another reader", true}};
        uint32_t objectId = 0x107;
        uint16_t port = 17591;
        for (const auto &c : cases) {
            Reader other;
            other.unicast = {udp4(port)};
            other.filterIndex = 3;
            // Far enough from the ids 0x107 and 0x207 of the filtered readers that none of the
            // four collide.
            const uint32_t otherId = objectId + 0x1000;
            if (c.sharedUnicast) {
                ASSERT_EQ(1, assertReader(w, otherId, other).ok) << c.name;
            }
            Reader filtered;
            filtered.unicast = {udp4(port)};
            filtered.multicast = {group(7491)};
            filtered.filterIndex = 5;
            const Result r = assertReader(w, objectId, filtered);
            ASSERT_EQ(1, r.ok) << c.name;
            ASSERT_EQ(1, readerRW(r.reader).multicastCount) << c.name;
            const MIGRtpsGuid guid = guidOf(objectId);
            LogCapture log;
            EXPECT_EQ(
                1, service->base.invalidateRemoteReaderFilter(&service->base, kOid, &guid, worker))
                << c.name;
            // An empty log shows that the missing unicast record, or the reader's absence from it,
            // is taken as normal and not reported as a failed lookup.
            EXPECT_EQ("", log.text()) << c.name;
            EXPECT_EQ(COMMEND_SR_WRITER_NO_FILTER_INDEX, readerRW(r.reader).filterIndex) << c.name;
            if (c.sharedUnicast) {
                const std::vector<COMMENDWriterServiceLocatorRW> records = locatorRecords(kOid);
                // The other reader's unicast record and the multicast record of the filtered one;
                // the unicast one comes first, so the checks on index 0 concern the other reader.
                ASSERT_EQ(2u, records.size()) << c.name;
                EXPECT_EQ(1, records[0].refcount) << c.name;
                EXPECT_EQ(1, records[0].remoteReaderCount) << c.name;
                EXPECT_EQ(1, records[0].filteredReaderCount) << c.name;
                EXPECT_EQ(1, removeReader(kOid, otherId)) << c.name;
            }
            EXPECT_EQ(1, removeReader(kOid, objectId)) << c.name;
            objectId += 0x100;
            ++port;
        }
    });
}

/* A known reader that gains a multicast destination is kept in the
 * writer's multicast pending list as one asserted with it is: the write
 * path and the acknowledgments put only readers without multicast
 * destinations back on a list, so a reader left on none would get no
 * periodic heartbeat for the samples it still lacks. */
TEST_F(SrWriterRemoteReaderTest, AReaderThatGainsAMulticastDestinationStaysListed)
{
    ASSERT_NE(nullptr, service);
    JIX_IN_NET_NAMESPACE([&] {
        ASSERT_NO_FATAL_FAILURE(addMulticastLink());
        const REDAWeakReference w = writerWith(kOid);
        /* Everything written is acknowledged: a new unicast reader has
         * nothing to acknowledge and goes on no list. */
        setAvailable(w, 10, 11);
        Reader withGroup;
        withGroup.unicast = {udp4(17601)};
        withGroup.multicast = {group(7501)};
        // Serves as the model: it had multicast from the start, so the reader that gains it later
        // has to end in the same list with the same mode.
        const Result born = assertReader(w, 0x107, withGroup);
        ASSERT_EQ(1, born.ok);
        Reader alone;
        alone.unicast = {udp4(17602)};
        const Result later = assertReader(w, 0x207, alone);
        ASSERT_EQ(1, later.ok);
        COMMENDSrWriterServiceWriterRW wr = writerRW(w);
        // Makes sure of the situation the test is about: the reader is on no list when it gains
        // the destination, so it has to be put on one and not merely moved.
        ASSERT_EQ(0, REDAInlineList_getSize(&wr.unicastPendingAckList));
        Reader gained = alone;
        gained.multicast = {group(7501)};
        ASSERT_EQ(1, assertReader(w, 0x207, gained).ok);
        wr = writerRW(w);
        EXPECT_EQ(2, REDAInlineList_getSize(&wr.multicastPendingAckList));
        EXPECT_EQ(0, REDAInlineList_getSize(&wr.unicastPendingAckList));
        EXPECT_EQ(readerRW(born.reader).pendingAckMode, readerRW(later.reader).pendingAckMode);

        /* Sample 11 goes out to the group; the periodic run heartbeats
         * both alike. */
        setAvailable(w, 11, 11);
        // The record is shared by both readers, so setting it once through the first reader's
        // reference covers the second as well.
        FixtureLocator shared;
        shared.record = readerRW(born.reader).multicastLocators[0];
        onLocator(shared, [](COMMENDWriterServiceLocatorRW &l) {
            // Set by hand because no sample was really written here: the record now says that 11
            // was announced and sent to the group.
            l.highestSnAnnounced = REDASequenceNumber{0, 11};
            l.highestSnSent = REDASequenceNumber{0, 11};
        });
        // Earlier heartbeats count in these numbers too, so each reader is compared with its own
        // value from just before the run.
        const uint64_t bornBefore = readerRW(born.reader).statistics.sent_heartbeat_count;
        const uint64_t laterBefore = readerRW(later.reader).statistics.sent_heartbeat_count;
        fireAt(200);
        EXPECT_EQ(bornBefore + 1, readerRW(born.reader).statistics.sent_heartbeat_count);
        EXPECT_EQ(laterBefore + 1, readerRW(later.reader).statistics.sent_heartbeat_count);
        wr = writerRW(w);
        // Both readers now lack sample 11, the first unacknowledged one, and are counted as
        // standing at it.
        EXPECT_EQ(2, wr.readersAtFirstUnacked);

        /* Losing the destination again leaves it listed; its removal
         * takes it off with its count. */
        ASSERT_EQ(1, assertReader(w, 0x207, alone).ok);
        ASSERT_EQ(1, removeReader(kOid, 0x207));
        wr = writerRW(w);
        // The model reader is the one still listed. A reader taken off without lowering the count,
        // or the other way round, would leave these two numbers apart.
        EXPECT_EQ(1, REDAInlineList_getSize(&wr.multicastPendingAckList));
        EXPECT_EQ(1, wr.readersAtFirstUnacked);
        ASSERT_EQ(1, removeReader(kOid, 0x107));
    });
}

}  // namespace

namespace {

/* Removal of the last reader at or behind the first unacknowledged number
 * posts an immediate heartbeat event and asks for a pending-list scan;
 * removing one of two such readers does neither. */
TEST_F(SrWriterRemoteReaderTest, RemovingTheLastListedReaderPostsAHeartbeat)
{
    ASSERT_NE(nullptr, service);
    const REDAWeakReference w = writerWith(kOid);
    setAvailable(w, 20, 10);
    Reader r;
    r.unicast = {udp4(17591)};
    ASSERT_EQ(1, assertReader(w, 0x107, r).ok);
    ASSERT_EQ(1, assertReader(w, 0x207, r).ok);
    COMMENDSrWriterServiceWriterRW wr = writerRW(w);
    ASSERT_EQ(2, wr.readersAtFirstUnacked);
    ASSERT_EQ(2, REDAInlineList_getSize(&wr.unicastPendingAckList));
    // An event due at time zero is one to be run at once; events posted for later times are left
    // out of the count.
    auto immediate = [&] {
        int n = 0;
        for (const JIXEventGeneratorEvent &e : pendingOf(service->sendHeartbeatListener)) {
            if (e.time.sec == 0 && e.time.frac == 0) ++n;
        }
        return n;
    };
    // Taken after the assertions, which may have posted events of their own, so that the checks
    // below see what the removals add.
    const int before = immediate();
    // Cleared before each removal, so that a 1 afterwards was set by that removal and not left
    // over.
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.pendingAckScanNeeded = 0;
    });
    // The other reader still stands at the first unacknowledged number, so no immediate event is
    // posted. The scan flag is set all the same: either removal sets it, and only the second posts
    // the event.
    ASSERT_EQ(1, removeReader(kOid, 0x107));
    wr = writerRW(w);
    EXPECT_EQ(1, wr.readersAtFirstUnacked);
    EXPECT_EQ(1, REDAInlineList_getSize(&wr.unicastPendingAckList));
    EXPECT_EQ(before, immediate());
    /* The removal of an acknowledging reader at firstUnackedSn asks for a scan. */
    EXPECT_EQ(1, wr.pendingAckScanNeeded);
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.pendingAckScanNeeded = 0;
    });
    ASSERT_EQ(1, removeReader(kOid, 0x207));
    wr = writerRW(w);
    EXPECT_EQ(0, wr.readersAtFirstUnacked);
    EXPECT_EQ(0, REDAInlineList_getSize(&wr.unicastPendingAckList));
    EXPECT_EQ(before + 1, immediate());
    EXPECT_EQ(1, wr.pendingAckScanNeeded);
    EXPECT_EQ(0, wr.activeReaderCount);
}

}  // namespace

namespace {

/* The designated encapsulation of a shared destination as readers are
 * asserted there: the first one the writer allows, one the locator lists,
 * a won vote, and none that qualifies (reported, the reader's entry left
 * unset). The writer allows 1 and 2 over UDP. */
/* A writer destroyed with its readers gives back the reader-list nodes of
 * its writer-locator records, unicast and shared alike, so that writers
 * made and destroyed again and again do not drain the service's pool. */
TEST_F(SrWriterRemoteReaderTest, DestroyedWriterGivesBackItsLocatorReaderNodes)
{
    ASSERT_NE(nullptr, service);
    // The pool supplies the nodes of the reader lists, so its number of buffers in use shows nodes
    // that were not given back even when the records holding them are gone.
    auto inUse = [&] {
        REDAFastBufferPoolInfo info;
        REDAFastBufferPool_getInfo(service->weakReferencePool, &info);
        return info.inUseCount;
    };
    const int32_t before = inUse();
    for (int round = 0; round < 3; ++round) {
        // A new object id in every round, so that no round meets a writer of an earlier one.
        const uint32_t oid = kOid + static_cast<uint32_t>(round);
        const REDAWeakReference w = writerWith(oid);
        Reader one;
        one.unicast = {udp4(17641), udp4(17642)};
        Reader other;
        other.unicast = {udp4(17641)};
        ASSERT_EQ(1, assertReader(w, 0x107, one).ok) << round;
        ASSERT_EQ(1, assertReader(w, 0x207, other).ok) << round;
        // One node for each reader at each of its destinations: two readers at 17641 and one at
        // 17642.
        EXPECT_EQ(before + 3, inUse()) << round;
        // The readers are still asserted at this point, so it falls to the destruction of the
        // writer to empty the lists of its locator records.
        ASSERT_EQ(1, service->base.destroyWriter(&service->base, oid, worker)) << round;
        // The writer is gone already, so its id leaves the fixture's list and is not taken for a
        // living writer later.
        writers.erase(std::remove(writers.begin(), writers.end(), oid), writers.end());
        EXPECT_EQ(before, inUse()) << round;
    }
}

/* A reader that could not take a destination's designated encapsulation
 * was not counted for it: its removal leaves the encapsulation, and the
 * count, of the readers that take it, so their samples still go there. */
TEST_F(SrWriterRemoteReaderTest, AnUncountedReaderLeavesTheDesignatedEncapsulation)
{
    ASSERT_NE(nullptr, service);
    const struct {
        const char *name;
        uint16_t uncounted; /* the one encapsulation the second reader lists */
    } cases[] = {{"an encapsulation no transport allows", 7},
                 {"an allowed encapsulation that loses the vote", 2}};
    uint32_t oid = kOid;
    for (const auto &c : cases) {
        const REDAWeakReference w = writerWithTwoEncapsulations(oid);
        // A locator at one fixed port that names a single encapsulation, so that all readers of a
        // case meet at one destination and differ only in what they can take.
        auto listing = [](uint16_t id) {
            Reader r;
            JIXNetioLocator l = udp4(17597);
            l.encapsulationCount = 1;
            l.encapsulations[0] = id;
            r.unicast = {l};
            return r;
        };
        // Two readers listing 1 fix the starting state: encapsulation 1 is designated with a count
        // of 2.
        ASSERT_EQ(1, assertReader(w, 0x107, listing(1)).ok) << c.name;
        ASSERT_EQ(1, assertReader(w, 0x207, listing(1)).ok) << c.name;
        standIn.clearCalls();
        ASSERT_EQ(1, assertReader(w, 0x307, listing(c.uncounted)).ok) << c.name;
        // Reported like an unreachable destination, although the reader is at the destination and
        // its assertion succeeds.
        EXPECT_EQ(1, standIn.count(jixtest::StandInSlot::onDestinationUnreachable)) << c.name;
        std::vector<COMMENDWriterServiceLocatorRW> records = locatorRecords(oid);
        ASSERT_EQ(1u, records.size()) << c.name;
        EXPECT_EQ(1, records[0].designatedEncapsulation) << c.name;
        // Still 2 with three readers there. A reader listing 7 names nothing the writer may send;
        // one listing 2 stands alone against the two for 1. Lowering the count when such a reader
        // goes would bring it to 1, and one more removal would then unset an encapsulation that a
        // reader still takes.
        EXPECT_EQ(2, records[0].designatedEncapsulationCount) << c.name;
        ASSERT_EQ(1, removeReader(oid, 0x307)) << c.name;
        records = locatorRecords(oid);
        ASSERT_EQ(1u, records.size()) << c.name;
        EXPECT_EQ(1, records[0].designatedEncapsulation) << c.name << ", uncounted reader removed";
        EXPECT_EQ(2, records[0].designatedEncapsulationCount)
            << c.name << ", uncounted reader removed";
        /* The counted readers still lower it, down to none. */
        ASSERT_EQ(1, removeReader(oid, 0x207)) << c.name;
        records = locatorRecords(oid);
        ASSERT_EQ(1u, records.size()) << c.name;
        EXPECT_EQ(1, records[0].designatedEncapsulation) << c.name;
        EXPECT_EQ(1, records[0].designatedEncapsulationCount) << c.name;
        ASSERT_EQ(1, removeReader(oid, 0x107)) << c.name;
        EXPECT_TRUE(locatorRecords(oid).empty()) << c.name;
        ++oid;
    }
}

// The readers stay in place from case to case, so the rows build on each other and their order is
// part of the test.
TEST_F(SrWriterRemoteReaderTest, DesignatedEncapsulationOfASharedDestination)
{
    ASSERT_NE(nullptr, service);
    const REDAWeakReference w = writerWithTwoEncapsulations(kOid);
    struct Case {
        const char *name;
        std::vector<uint16_t> listed;
        uint16_t readerGets; /* 0xFFFF: left unset */
        int32_t readerIndex; /* in the writer's list */
        uint16_t designated; /* the destination's afterwards */
        int32_t count;
        int unreachableCalls;
    };
    // The writer's list is 1, 2. The first reader's 3 is not in it, so 2, at index 1, is
    // designated. The second takes 2 although it lists 1 first, since agreeing with the
    // destination comes before its own order. The third lists 1 alone; all three readers list 1
    // and two list 2, so 1 wins with a count of 3. The fourth lists 7, gets nothing and changes
    // nothing.
    const Case cases[] = {
        {"first allowed", {3, 2, 1}, 2, 1, 2, 1, 0},
        {"lists the designated", {1, 2}, 2, 1, 2, 2, 0},
        {"wins the vote", {1}, 1, 0, 1, 3, 0},
        {"none qualifies", {7}, COMMEND_SR_WRITER_NO_ENCAPSULATION, 0, 1, 3, 1},
    };
    uint32_t objectId = 0x107;
    for (const Case &c : cases) {
        standIn.clearCalls();
        Reader r;
        JIXNetioLocator l = udp4(17595);
        l.encapsulationCount = static_cast<uint32_t>(c.listed.size());
        for (size_t i = 0; i < c.listed.size(); ++i) l.encapsulations[i] = c.listed[i];
        r.unicast = {l};
        const Result a = assertReader(w, objectId, r);
        ASSERT_EQ(1, a.ok) << c.name;
        const COMMENDSrWriterServiceRemoteReaderRW rw = readerRW(a.reader);
        EXPECT_EQ(c.readerGets, rw.unicastDesignatedEncapsulation[0]) << c.name;
        EXPECT_EQ(c.readerIndex, rw.unicastDesignatedEncapsulationIndex[0]) << c.name;
        const std::vector<COMMENDWriterServiceLocatorRW> records = locatorRecords(kOid);
        // A single record throughout: differing encapsulations do not split a destination, which
        // is why its readers have to settle on one.
        ASSERT_EQ(1u, records.size()) << c.name;
        EXPECT_EQ(c.designated, records[0].designatedEncapsulation) << c.name;
        EXPECT_EQ(c.count, records[0].designatedEncapsulationCount) << c.name;
        EXPECT_EQ(c.unreachableCalls, standIn.count(jixtest::StandInSlot::onDestinationUnreachable))
            << c.name;
        objectId += 0x100;
    }
}

}  // namespace

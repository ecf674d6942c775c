/* Remote endpoint assertion on a real participant and an enabled service
 * whose events run on the facade's event thread: what the first assertion
 * records and posts, what a re-assertion keeps and takes, the buffers a
 * dropped value gives back, every locator filter channel with its longest
 * expression, the count limit and its exempt kinds, the
 * silent refusals, the reader locators' encapsulation, the sequence-number
 * arrays, a failing new record that is removed again (also one whose link
 * event is refused), a failing known one whose ping destinations follow
 * the locators it took and one left without the content filter it could
 * not hold, and allocation failures at every step; then removal:
 * every buffer and reference given back, NOT_FOUND, the remove event's
 * record, ignoring held and unknown endpoints, removal by topic with its
 * count, a removal on a worker new to the tables failing at each of its
 * allocations, a failing ping destination removal and a refused remove
 * event;
 * the records left in the tables at shutdown, finalized before the
 * service's pools go (also while an older cursor holds them); a known
 * endpoint announced again while another worker copies its record. The link,
 * modify and remove events are caught on the event thread before the
 * service's handlers (the linking and the match removal are not tested
 * here). */
#include "ContentFilterPropertySupport.h"
#include "FreshWorkerSweep.h"
#include "PsServiceRemoteEndpointFixture.h"
#include "RecordingEventGenerator.h"
#include "datastruct/PoolDrainSupport.h"
#include "datastruct/WorkerAreaSupport.h"
#include "event/ActiveGenerator.h"
#include "presentation/PsServiceSelfAssertion.h"
#include "presentation/RemoteEndpointPermission.h"
#include "reliability/WeakReferencePadding.h"
#include "support/FailureSweep.h"

#include <functional>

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

    /* The same lifespan again is no change, nor the same strength; the
     * change the matches have not taken yet (their modify event is only
     * caught here) stays marked. */
    ASSERT_EQ(1, assertWriter(0x102, second));
    ASSERT_TRUE(readWriter(0x102, &ro, &rw));
    EXPECT_EQ(1, rw.lifespanChanged);
    EXPECT_EQ(3, rw.previousStrength);

    const std::vector<CaughtEvent> caught = events();
    ASSERT_EQ(2u, caught.size());
    for (const CaughtEvent &e : caught) EXPECT_EQ("modify", e.kind);
    EXPECT_EQ((std::vector<std::string>{"new 258", "changed 258", "changed 258"}), listener.calls);
    EXPECT_EQ(7500, listener.previousPort); /* the last call's previous locators */
}

/* A writer's strength change marks, per channel, the highest number
 * received so far: the reader judges what arrives up to it (repairs of
 * what was sent before the change) at the previous strength. An
 * announcement that keeps the strength keeps the marks and the previous
 * strength, so that samples from before the change still arriving are not
 * judged at the new one. */
TEST_F(PsServiceRemoteEndpointTest, AStrengthChangeMarksWhatEachChannelReceivedBeforeIt)
{
    start();
    WriterAnnouncement a;
    a.p.channelCount = 2;
    ASSERT_EQ(1, assertWriter(0x102, a)); /* strength 3 */
    const REDAWeakReference wr = referenceOf(service->remoteWriterCursor[1], remote(0x102));
    struct Step {
        int64_t received[2]; /* highest numbers received before the announcement */
        int32_t strength;    /* announced */
        int32_t previous;
        int64_t mark[2];
    } const steps[] = {
        {{5, 9}, 8, 3, {5, 9}},     /* raised: the marks at what was received */
        {{6, 9}, 8, 3, {5, 9}},     /* kept: the marks and previous strength stay */
        {{12, 10}, 2, 8, {12, 10}}, /* lowered */
        {{12, 11}, 2, 8, {12, 10}},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.received[0]);
        REDACursor *c = nullptr;
        auto *held = static_cast<PRESPsServiceRemoteWriterRW *>(
            PRESTest_openRecord(service->remoteWriterCursor[1], &wr,
                                PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER, &c, worker));
        ASSERT_NE(nullptr, held);
        for (int j = 0; j < 2; ++j)
            held->highestSn[j] = REDASequenceNumber_fromInt64(st.received[j]);
        REDACursor_finish(c);
        a.p.strength = st.strength;
        ASSERT_EQ(1, assertWriter(0x102, a));
        PRESPsServiceRemoteWriterRO ro;
        PRESPsServiceRemoteWriterRW rw;
        ASSERT_TRUE(readWriter(0x102, &ro, &rw));
        EXPECT_EQ(st.strength, rw.strength);
        EXPECT_EQ(st.previous, rw.previousStrength);
        for (int j = 0; j < 2; ++j) {
            EXPECT_EQ(st.mark[j], REDASequenceNumber_toInt64(&rw.strengthChangeSn[j])) << j;
        }
    }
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

/* A writer may fill every channel the service keeps with an expression
 * of the longest length (its NUL included): the record's expression space
 * holds them all. */
TEST_F(PsServiceRemoteEndpointTest, EveryChannelAtTheLongestExpressionIsHeld)
{
    startWithEveryRemotePool(); /* 2 channels, 16-character expressions */
    const int32_t channels = property.channelSeqMaxLength;
    const uint32_t longest = static_cast<uint32_t>(property.channelFilterExpressionMaxLength) + 1;
    struct Case {
        const char *name;
        uint32_t channels;
        uint32_t length; /* of each expression, its NUL included */
    } cases[] = {
        {"one channel, longest expression", 1, longest},
        {"every channel, shorter expressions", 2, longest - 1},
        {"every channel, longest expressions", 2, longest},
    };
    ASSERT_EQ(2, channels);
    uint32_t oid = 0x102; /* writers 0x102, 0x202, ... */
    for (const Case &c : cases) {
        WriterAnnouncement a;
        a.withLocatorFilter();
        PRESLocatorFilterChannel announced[2] = {};
        char expressions[2][32] = {};
        for (uint32_t i = 0; i < c.channels; ++i) {
            std::memset(expressions[i], 'a' + static_cast<int>(i), c.length - 1);
            announced[i].locators.count = 1;
            announced[i].locators.locators[0].kind = 1;
            announced[i].filterExpression = {c.length, c.length,
                                             reinterpret_cast<uint8_t *>(expressions[i])};
            announced[i].priority = static_cast<int32_t>(i);
        }
        a.p.locatorFilterQosProperty.maximum = c.channels;
        a.p.locatorFilterQosProperty.length = c.channels;
        a.p.locatorFilterQosProperty.channels = announced;
        ASSERT_EQ(1, assertWriter(oid, a)) << c.name;
        PRESPsServiceRemoteWriterRO ro;
        PRESPsServiceRemoteWriterRW rw;
        ASSERT_TRUE(readWriter(oid, &ro, &rw)) << c.name;
        ASSERT_EQ(c.channels, rw.locatorFilterQosProperty.length) << c.name;
        for (uint32_t i = 0; i < c.channels; ++i) {
            const PRESSequenceOctet &held =
                rw.locatorFilterQosProperty.channels[i].filterExpression;
            EXPECT_EQ(c.length, held.length) << c.name << ", channel " << i;
            EXPECT_STREQ(expressions[i], reinterpret_cast<const char *>(held.octets))
                << c.name << ", channel " << i;
        }
        oid += 0x100;
    }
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

/* A peer's writer asserted under authentication on a worker new to the
 * tables, each allocation failing in turn, with the participant's access
 * control allowing every endpoint: a failed run never takes the endpoint
 * for refused (it is not ignored, and asserted again on the test's
 * worker it is accepted); the peer's permissions that could not be read
 * for want of a cursor are no refusal. */
TEST_F(PsServiceRemoteEndpointTest, AnAllowedEndpointIsNotIgnoredForWantOfMemory)
{
    start();
    assertRemoteParticipant();
    struct Permissions {
        static int allow(PRESParticipant *, void *, const MIGRtpsGuid *, const void *)
        {
            return 1;
        }
    };
    PRESTrustPluginsForwarder table;
    std::memset(&table, 0, sizeof table);
    for (int slot :
         {PRES_TRUST_SLOT_CHECK_REMOTE_DATAWRITER, PRES_TRUST_SLOT_CHECK_REMOTE_DATAREADER}) {
        table.slots[slot - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT] =
            reinterpret_cast<PRESTrustForwardSlot>(Permissions::allow);
    }
    participant->security.forwarder = &table;
    participant->property.securityEnabled = 1;
    WriterAnnouncement w;
    const MIGRtpsGuid guid = remote(0x102);
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("assert a peer's writer", 3000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        int reason = 0;
        const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
            return PRESParticipant_assertRemoteEndpoint(participant, &reason, 1, &guid, &w.p,
                                                        fresh);
        });
        ASSERT_TRUE(run.made);
        if (run.answer != 1) {
            ++failures;
            EXPECT_NE(PRES_RETCODE_IGNORED, reason) << "step " << sweep.step();
            EXPECT_EQ(0, PRESParticipant_isEndpointIgnored(participant, &guid, worker))
                << "step " << sweep.step();
            LogCapture log;
            EXPECT_EQ(1, assertWriter(0x102, w, &reason))
                << "step " << sweep.step() << ": " << log.text();
        }
        waitForEvents();
        LogCapture quiet;
        EXPECT_EQ(1, removeEndpoint(0x102, &reason)) << "step " << sweep.step();
        waitForEvents();
        removeEvents();
        events();
        if (HasFailure()) break;
    }
    EXPECT_GT(failures, 0);
    participant->property.securityEnabled = 0;
    participant->security.forwarder = nullptr;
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

    /* A failing update keeps the known record as it was filled, and its
     * pairs are judged again with it. */
    ASSERT_EQ(0, assertWriter(0x102, tooLong));
    PRESPsServiceRemoteWriterRO ro;
    PRESPsServiceRemoteWriterRW rw;
    EXPECT_TRUE(readWriter(0x102, &ro, &rw));
    const std::vector<CaughtEvent> again = events();
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ("modify", again[0].kind);
}

/* A new endpoint whose link event is refused goes again with everything
 * it took: a record left would never be linked, since a later
 * announcement of a known endpoint only posts its modify event, which
 * judges the matches it has. The next announcement makes it anew and
 * links it. */
TEST_F(PsServiceRemoteEndpointTest, ANewRecordWhoseLinkEventIsRefusedIsRemovedAgain)
{
    startWithEveryRemotePool();
    const std::vector<int32_t> before = buffersInUse();
    WriterAnnouncement w;
    w.withPartition();
    w.withSequenceNumbers({{0, 1}, {0, 2}, {0, 3}});
    RecordingEventGenerator refusing;
    refusing.answer = 0;
    {
        RecordingEventGeneratorInstalled installed(service->facade, &refusing);
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(0, assertWriter(0x102, w, &reason));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("!add event")) << log.text();
    }
    ASSERT_EQ(1u, refusing.posts.size());
    EXPECT_EQ(&service->eventListeners.linkToLocalEndpoint.listener, refusing.posts[0].listener);
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);
    EXPECT_FALSE(pairExists("A", "T"));
    EXPECT_EQ(0, recordCount(service->partitionCursor[0]));
    EXPECT_EQ(before, buffersInUseOnceFreed(before));

    ASSERT_EQ(1, assertWriter(0x102, w));
    const std::vector<CaughtEvent> caught = events();
    ASSERT_EQ(1u, caught.size());
    EXPECT_EQ("link", caught[0].kind);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);
}

class PsServiceRemoteEndpointLimitedReferencesTest : public PsServiceRemoteEndpointTest {
protected:
    PsServiceRemoteEndpointLimitedReferencesTest()
    {
        databaseProperty = &kJixTestLimitedReferences;
    }
};

/* An assertion that the database's weak references run out in, at any of
 * its steps (the new record's own reference among them), leaves nothing of
 * the writer: no record, no count, no name buffer, no topic-type pair, and
 * the writer asserted again once references are there is made anew and
 * linked. */
TEST_F(PsServiceRemoteEndpointLimitedReferencesTest, AnAssertionOutOfReferencesLeavesNothing)
{
    start();
    const WriterAnnouncement a;
    const int32_t names = inUse(service->remoteWriterPublicationNamePool);
    int failed = 0;
    for (int32_t left = 0;; ++left) {
        ASSERT_LT(left, 16) << "the assertion needs a few references only";
        int ok = 0;
        {
            WeakReferencePadding padding(database, worker);
            padding.leave(left);
            LogCapture log;
            ok = assertWriter(0x102, a);
            padding.release();
        }
        if (ok) break;
        ++failed;
        EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1])) << left;
        EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]) << left;
        EXPECT_EQ(names, inUse(service->remoteWriterPublicationNamePool)) << left;
        EXPECT_FALSE(pairExists("A", "T")) << left;
        EXPECT_TRUE(events().empty()) << left;
    }
    EXPECT_GE(failed, 1);
    const std::vector<CaughtEvent> caught = events();
    ASSERT_EQ(1u, caught.size());
    EXPECT_EQ("link", caught[0].kind);
    EXPECT_EQ(1, recordCount(service->remoteWriterCursor[1]));
}

/* An assertion that an allocation fails in, at any of its steps, leaves
 * the worker's areas as they were; of a new endpoint it leaves nothing:
 * no record, no count, no topic-type pair, no partition, every pool buffer
 * back once the database freed what it removed, no event; a known
 * writer's keeps its record and count. The complete run records the
 * endpoint and posts its link (or modify) event. Each case has a service
 * of its own whose remote tables and pools start with one record's room,
 * which endpoints of another topic hold, so the swept assertion grows
 * them. */
struct RemoteSweepCase {
    const char *name;
    bool reader;
    bool known; /* asserted once before the sweep */
};

class PsServiceRemoteEndpointSweepTest : public PsServiceRemoteEndpointTest,
                                         public ::testing::WithParamInterface<RemoteSweepCase> {};

TEST_P(PsServiceRemoteEndpointSweepTest, AllocationFailureLeavesNoNewEndpoint)
{
    for (int kind :
         {PRES_PS_SERVICE_ALLOCATION_REMOTE_WRITER, PRES_PS_SERVICE_ALLOCATION_REMOTE_READER}) {
        property.allocation[kind].growth = {1, -1, -1};
    }
    startWithEveryRemotePool();
    {
        WriterAnnouncement w;
        std::strcpy(w.topic, "F");
        w.withGroupAndTopicData();
        w.withProperties();
        w.withLocatorFilter();
        ASSERT_EQ(1, assertWriter(0x1002, w));
        ReaderAnnouncement r;
        std::strcpy(r.topic, "F");
        r.withContentFilter();
        r.p.userDataQosPolicy = {sizeof r.userData, 1, r.userData};
        ASSERT_EQ(1, assertReader(0x1004, r));
        events();
    }
    const RemoteSweepCase &c = GetParam();
    const uint32_t oid = c.reader ? 0x204u : 0x102u;
    REDACursorPerWorker *slot =
        c.reader ? service->remoteReaderCursor[1] : service->remoteWriterCursor[1];
    const int counter =
        c.reader ? PRES_PS_SERVICE_COUNT_REMOTE_READER : PRES_PS_SERVICE_COUNT_REMOTE_WRITER;
    WriterAnnouncement w;
    w.withGroupAndTopicData();
    w.withPartition();
    w.withProperties();
    w.withLocatorFilter();
    w.withSequenceNumbers({{0, 1}, {0, 2}, {0, 3}}); /* heap arrays */
    ReaderAnnouncement r;
    r.withContentFilter();
    r.p.userDataQosPolicy = {sizeof r.userData, 1, r.userData};
    r.p.partitionQosPolicy = {sizeof w.partition, 2, w.partition};
    const std::vector<int32_t> before = buffersInUse();
    if (c.known) {
        WriterAnnouncement bare;
        ASSERT_EQ(1, assertWriter(oid, bare));
    }
    events();
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("assertRemoteEndpoint", 100000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        int ok = 0;
        int reason = 0;
        jixtest::AreaEntries held(worker);
        {
            /* the event the assertion posts comes from the pool's growth
             * (once the event thread gave back the events it ran) */
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            auto *generator =
                reinterpret_cast<JIXEventActiveGenerator *>(service->facade->eventGenerator);
            jixtest::PoolsDrained drained({generator->eventPool}, generator->mutex);
            LogCapture log;
            sweep.arm();
            ok = c.reader ? assertReader(oid, r, &reason) : assertWriter(oid, w, &reason);
            if (sweep.disarm()) {
                EXPECT_EQ(1, ok) << log.text();
                break;
            }
            EXPECT_FALSE(log.lines().empty()) << "step " << sweep.step();
        }
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (ok) {
            /* the failure was absorbed: the endpoint is complete */
            ++failures;
            ASSERT_EQ(2, recordCount(slot)) << "step " << sweep.step();
            int removed = 0;
            ASSERT_EQ(1, removeEndpoint(oid, &removed)) << "step " << sweep.step();
            if (c.known) {
                WriterAnnouncement bare;
                ASSERT_EQ(1, assertWriter(oid, bare));
            }
            events();
            removeEvents();
            continue;
        }
        ++failures;
        EXPECT_EQ(PRES_RETCODE_ERROR, reason) << "step " << sweep.step();
        const std::vector<CaughtEvent> caught = events();
        if (c.known) {
            EXPECT_EQ(2, recordCount(slot)) << "step " << sweep.step();
            EXPECT_EQ(2, service->count[counter]) << "step " << sweep.step();
            EXPECT_TRUE(pairExists("A", "T")) << "step " << sweep.step();
            continue;
        }
        EXPECT_EQ(1, recordCount(slot)) << "step " << sweep.step();
        EXPECT_EQ(1, service->count[counter]) << "step " << sweep.step();
        EXPECT_FALSE(pairExists("A", "T")) << "step " << sweep.step();
        EXPECT_EQ(0, recordCount(service->partitionCursor[0])) << "step " << sweep.step();
        EXPECT_EQ(before, buffersInUseOnceFreed(before)) << "step " << sweep.step();
        EXPECT_TRUE(caught.empty()) << "step " << sweep.step();
    }
    EXPECT_GT(failures, 0);
    /* the complete run */
    const std::vector<CaughtEvent> caught = events();
    ASSERT_EQ(1u, caught.size());
    EXPECT_EQ(c.known ? "modify" : "link", caught[0].kind);
    EXPECT_EQ(2, recordCount(slot));
    EXPECT_EQ(2, service->count[counter]);
    EXPECT_EQ(1, recordCount(service->partitionCursor[0]));
    if (c.reader) {
        PRESPsServiceRemoteReaderRO ro;
        PRESPsServiceRemoteReaderRW rw;
        ASSERT_TRUE(readReader(oid, &ro, &rw));
        EXPECT_STREQ("x > 1", rw.contentFilterProperty.filterExpression);
        EXPECT_EQ('r', rw.userDataQosPolicy.octets[0]);
    } else {
        PRESPsServiceRemoteWriterRO ro;
        PRESPsServiceRemoteWriterRW rw;
        ASSERT_TRUE(readWriter(oid, &ro, &rw));
        EXPECT_EQ(c.known ? 0 : 3, rw.snArrayCount); /* a known record keeps its size */
        EXPECT_EQ(2u, rw.propertyQosPolicy.length);
        EXPECT_EQ(1u, rw.locatorFilterQosProperty.length);
    }
    int reason = 0;
    ASSERT_EQ(1, removeEndpoint(oid, &reason));
    EXPECT_EQ(before, buffersInUseOnceFreed(before));
    EXPECT_EQ(0, recordCount(service->partitionCursor[0]));
    EXPECT_FALSE(pairExists("A", "T"));
    removeEvents();
}

INSTANTIATE_TEST_SUITE_P(Kinds, PsServiceRemoteEndpointSweepTest,
                         ::testing::Values(RemoteSweepCase{"NewWriter", false, false},
                                           RemoteSweepCase{"NewReader", true, false},
                                           RemoteSweepCase{"KnownWriter", false, true}),
                         [](const ::testing::TestParamInfo<RemoteSweepCase> &info) {
                             return info.param.name;
                         });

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
        /* as discovery announces a writer: its channels counted, no
         * sequence-number list (else three entries, no channel count) */
        int32_t announcedChannels;
        int32_t expectedCount;
    };
    const Case cases[] = {
        {"instance scope", 0x102, 0, 0, 0, 0, 3},
        {"group scope", 0x202, 0, PRES_ACCESS_SCOPE_GROUP, PRES_ACCESS_SCOPE_GROUP, 0, 3},
        {"group scope of service kind 1", 0x302, 1, PRES_ACCESS_SCOPE_GROUP, 1, 0, 3},
        {"topic scope of service kind 1", 0x403, 1, 1, 1, 0, 3},
        {"discovered, answering topic queries", 0x602, 0, PRES_ACCESS_SCOPE_GROUP,
         PRES_ACCESS_SCOPE_GROUP, 2, 2},
        {"discovered, one channel", 0x702, 0, 0, 0, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriterAnnouncement w;
        w.p.serviceQosPolicy = c.serviceKind;
        w.p.presentationQosPolicy.accessScope = c.accessScope;
        if (c.announcedChannels > 0) {
            w.p.channelCount = c.announcedChannels;
        } else {
            w.withSequenceNumbers({{0, 1}, {0, 2}, {0, 3}});
        }
        ASSERT_EQ(1, assertWriter(c.oid, w));
        int reason = 0;
        ASSERT_EQ(1, removeEndpoint(c.oid, &reason));
        const std::vector<PRESPsServiceRemoveRemoteEventStorage> posted = removeEvents();
        ASSERT_EQ(1u, posted.size());
        const MIGRtpsGuid guid = remote(c.oid);
        EXPECT_EQ(0, std::memcmp(&guid, &posted[0].guid, sizeof guid));
        EXPECT_EQ(c.oid & 0xffu, posted[0].objectId);
        EXPECT_EQ(c.expectedCount, posted[0].count);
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
    /* The removed endpoints' pairs are given back: no endpoint holds them. */
    EXPECT_FALSE(pairExists("A", "T"));
    EXPECT_FALSE(pairExists("A", "U"));
    EXPECT_TRUE(pairExists("B", "T"));
    EXPECT_EQ(3u, removeEvents().size());

    /* Nothing left on the topic: true with 0. */
    count = -1;
    EXPECT_EQ(1, PRESParticipant_removeRemoteEndpointsByTopic(participant, &reason, &count, &pair,
                                                              worker));
    EXPECT_EQ(0, count);
    EXPECT_TRUE(removeEvents().empty());
}

/* The removal by topic on a worker new to the tables, its allocations
 * failing in turn: a removal that answers success has taken every
 * endpoint of the topic (a topic name it could not compare is not taken
 * for another's), and one that fails leaves what it could not take for a
 * later removal. */
TEST_F(PsServiceRemoteEndpointTest, RemovalByTopicSucceedsOnlyWhenItTookEveryEndpointOfTheTopic)
{
    start();
    assertRemoteParticipant();
    WriterAnnouncement a, b;
    std::strcpy(b.topic, "B");
    ReaderAnnouncement ra;
    std::strcpy(ra.type, "U"); /* same topic, other type */
    ASSERT_EQ(1, assertWriter(0x302, b));
    for (jixtest::AllocationFailureSweep sweep("removeRemoteEndpointsByTopic", 3000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        ASSERT_EQ(1, assertWriter(0x102, a)) << "step " << sweep.step();
        ASSERT_EQ(1, assertWriter(0x202, a)) << "step " << sweep.step();
        ASSERT_EQ(1, assertReader(0x404, ra)) << "step " << sweep.step();
        waitForEvents();
        REDAWeakReference pair = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(PRESParticipant_lookupRemoteTopicType(participant, &pair, "A", "T", worker));
        int reason = 0;
        int32_t count = -1;
        const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
            return PRESParticipant_removeRemoteEndpointsByTopic(participant, &reason, &count, &pair,
                                                                fresh);
        });
        ASSERT_TRUE(run.made);
        if (run.complete || run.answer == 1) {
            EXPECT_EQ(1, run.answer) << "step " << sweep.step();
            EXPECT_EQ(3, count) << "step " << sweep.step();
            EXPECT_EQ(1, recordCount(service->remoteWriterCursor[1])) << "step " << sweep.step();
            EXPECT_EQ(0, recordCount(service->remoteReaderCursor[1])) << "step " << sweep.step();
            EXPECT_FALSE(pairExists("A", "T")) << "step " << sweep.step();
        }
        /* what a failed run left goes on the test's own worker */
        for (uint32_t oid : {0x102u, 0x202u, 0x404u}) {
            LogCapture quiet;
            const int removed = removeEndpoint(oid, &reason);
            EXPECT_TRUE(removed == 1 || reason == PRES_RETCODE_NOT_FOUND)
                << "step " << sweep.step() << " endpoint " << oid;
        }
        EXPECT_EQ(1, recordCount(service->remoteWriterCursor[1])) << "step " << sweep.step();
        EXPECT_EQ(0, recordCount(service->remoteReaderCursor[1])) << "step " << sweep.step();
        waitForEvents();
        removeEvents();
        if (HasFailure()) break;
    }
    EXPECT_TRUE(pairExists("B", "T"));
}

/* The removal of a writer and of a reader, each in a partition, on a
 * worker new to the tables, each of its allocations failing in turn (the
 * worker's cursors are made at their first start, those that give back
 * the partition, the topic-type pair with its names and the TypeObject
 * among them): a run that answers success has given everything back, a
 * failed one leaves the record, which a later removal takes with
 * everything it holds. */
TEST_F(PsServiceRemoteEndpointTest, ARemovalOnAFreshWorkerAnswersSuccessOnlyWithEverythingBack)
{
    start();
    assertRemoteParticipant();
    struct Case {
        const char *what;
        uint32_t oid;
        REDACursorPerWorker *table;
    };
    const Case cases[] = {{"writer", 0x102, service->remoteWriterCursor[1]},
                          {"reader", 0x204, service->remoteReaderCursor[1]}};
    WriterAnnouncement w;
    w.withPartition();
    ReaderAnnouncement r;
    r.p.partitionQosPolicy = {sizeof w.partition, 2, w.partition};
    for (const Case &c : cases) {
        const MIGRtpsGuid guid = remote(c.oid);
        for (jixtest::AllocationFailureSweep sweep(c.what, 3000, jixtest::SweptThreads::Calling);
             sweep.next();) {
            ASSERT_EQ(1, c.oid == 0x102 ? assertWriter(c.oid, w) : assertReader(c.oid, r))
                << c.what << " step " << sweep.step();
            waitForEvents();
            int reason = 0;
            const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
                return PRESParticipant_removeRemoteEndpoint(participant, &reason, 1, &guid, fresh);
            });
            ASSERT_TRUE(run.made);
            if (run.complete || run.answer == 1) {
                EXPECT_EQ(1, run.answer) << c.what << " step " << sweep.step();
                EXPECT_EQ(0, recordCount(c.table)) << c.what << " step " << sweep.step();
                EXPECT_FALSE(pairExists("A", "T")) << c.what << " step " << sweep.step();
                EXPECT_EQ(0, recordCount(service->partitionCursor[0]))
                    << c.what << " step " << sweep.step();
            } else {
                EXPECT_EQ(1, recordCount(c.table)) << c.what << " step " << sweep.step();
            }
            {
                LogCapture quiet;
                const int removed = removeEndpoint(c.oid, &reason);
                EXPECT_TRUE(removed == 1 || reason == PRES_RETCODE_NOT_FOUND)
                    << c.what << " step " << sweep.step();
            }
            EXPECT_FALSE(pairExists("A", "T")) << c.what << " step " << sweep.step();
            EXPECT_EQ(0, recordCount(service->partitionCursor[0]))
                << c.what << " step " << sweep.step();
            waitForEvents();
            removeEvents();
            if (HasFailure()) return;
        }
    }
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

/* A removal whose remove event the generator refuses leaves the local
 * endpoints matched with an endpoint that is gone: the single removal
 * and the removal by topic report it, after the whole removal was done. */
TEST_F(PsServiceRemoteEndpointTest, ARemovalWhoseRemoveEventIsRefusedFails)
{
    start();
    assertRemoteParticipant();
    WriterAnnouncement w;
    ReaderAnnouncement r;
    ASSERT_EQ(1, assertWriter(0x102, w));
    ASSERT_EQ(1, assertReader(0x204, r));
    waitForEvents();
    REDAWeakReference pair = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_lookupRemoteTopicType(participant, &pair, "A", "T", worker));
    RecordingEventGenerator refusing;
    refusing.answer = 0;
    int single = -1, byTopic = -1;
    int singleReason = 0, byTopicReason = 0;
    int32_t count = -1;
    {
        RecordingEventGeneratorInstalled installed(service->facade, &refusing);
        LogCapture log;
        single = removeEndpoint(0x102, &singleReason);
        byTopic = PRESParticipant_removeRemoteEndpointsByTopic(participant, &byTopicReason, &count,
                                                               &pair, worker);
        EXPECT_TRUE(log.contains("!add event")) << log.text();
    }
    EXPECT_EQ(0, single);
    EXPECT_EQ(PRES_RETCODE_ERROR, singleReason);
    EXPECT_EQ(0, byTopic);
    EXPECT_EQ(PRES_RETCODE_ERROR, byTopicReason);
    ASSERT_EQ(2u, refusing.posts.size());
    for (const RecordingEventGenerator::Post &post : refusing.posts) {
        EXPECT_EQ(&service->eventListeners.removeRemoteEndpointInMatchingTable.listener,
                  post.listener);
    }
    /* the records went all the same */
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));
    EXPECT_EQ(0, recordCount(service->remoteReaderCursor[1]));
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_READER]);
}

namespace {

/* The ports of the ping destinations of channel, in list order. */
std::vector<uint32_t> destinationPortsOf(PRESLocatorPingChannel *channel, REDAWorker *worker)
{
    std::vector<uint32_t> ports;
    JIXNetioLocatorInlineListNode *first = nullptr;
    EXPECT_TRUE(JIXNetioDestinationList_startIteration(&channel->destinationList, &first, worker));
    for (REDAInlineListNode *n = first != nullptr ? &first->node : nullptr; n != nullptr;
         n = n->next) {
        ports.push_back(reinterpret_cast<JIXNetioLocatorInlineListNode *>(n)->locator.port);
    }
    EXPECT_TRUE(JIXNetioDestinationList_endIteration(&channel->destinationList, worker));
    return ports;
}

}  // namespace

/* A known reader's re-assertion that fails after its new locators were
 * stored (its user data does not fit) still moves its ping destinations
 * to them, so its removal leaves none behind. */
TEST_F(PsServiceRemoteEndpointTest, AFailedReassertionMovesThePingDestinationsItStored)
{
    property.readerUserDataMaxLength = 16;
    start();
    assertRemoteParticipant();
    PRESLocatorPingChannel channel;
    std::memset(&channel, 0, sizeof channel);
    ASSERT_TRUE(JIXNetioDestinationList_init(&channel.destinationList, participant->tableEA));
    participant->locatorPingChannel = &channel;
    const auto destinationPorts = [&] { return destinationPortsOf(&channel, worker); };
    ReaderAnnouncement r;
    r.addUnicast(5, 1);
    ASSERT_EQ(1, assertReader(0x204, r));
    EXPECT_EQ(std::vector<uint32_t>{7410}, destinationPorts());

    ReaderAnnouncement moved;
    moved.addUnicast(6, 1);
    moved.p.unicastLocator.locators.locators[0].port = 7411;
    uint8_t tooLong[32] = {'x'};
    moved.p.userDataQosPolicy = {sizeof tooLong, sizeof tooLong, tooLong};
    {
        LogCapture log;
        EXPECT_EQ(0, assertReader(0x204, moved));
    }
    PRESPsServiceRemoteReaderRO ro;
    PRESPsServiceRemoteReaderRW rw;
    ASSERT_TRUE(readReader(0x204, &ro, &rw));
    ASSERT_EQ(1, rw.unicastLocator.locators.count);
    EXPECT_EQ(7411u, rw.unicastLocator.locators.locators[0].port); /* the record moved */
    EXPECT_EQ(std::vector<uint32_t>{7411}, destinationPorts());

    int reason = 0;
    EXPECT_EQ(1, removeEndpoint(0x204, &reason));
    EXPECT_TRUE(destinationPorts().empty());
    participant->locatorPingChannel = nullptr;
    JIXNetioDestinationList_finalize(&channel.destinationList);
}

/* A known reader announced again with a new locator on a worker new to
 * the tables, its allocations failing in turn: at every step the ping
 * destinations are the locators the record holds, so the old one goes
 * when the record moves (the earlier locators that could not be looked up
 * are not taken for none, which would leave the old destination behind). */
TEST_F(PsServiceRemoteEndpointTest, AReannouncedReaderLeavesNoOldPingDestinationAtAnyStep)
{
    start();
    assertRemoteParticipant();
    PRESLocatorPingChannel channel;
    std::memset(&channel, 0, sizeof channel);
    ASSERT_TRUE(JIXNetioDestinationList_init(&channel.destinationList, participant->tableEA));
    participant->locatorPingChannel = &channel;
    const auto destinationPorts = [&] { return destinationPortsOf(&channel, worker); };
    const auto recordPorts = [&] {
        std::vector<uint32_t> ports;
        PRESPsServiceRemoteReaderRO ro;
        PRESPsServiceRemoteReaderRW rw;
        EXPECT_TRUE(readReader(0x204, &ro, &rw));
        for (int32_t i = 0; i < rw.unicastLocator.locators.count; ++i) {
            ports.push_back(rw.unicastLocator.locators.locators[i].port);
        }
        return ports;
    };
    ReaderAnnouncement r;
    r.addUnicast(5, 1);
    ReaderAnnouncement moved;
    moved.addUnicast(6, 1);
    moved.p.unicastLocator.locators.locators[0].port = 7411;
    const MIGRtpsGuid guid = remote(0x204);
    for (jixtest::AllocationFailureSweep sweep("re-announced reader", 3000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        ASSERT_EQ(1, assertReader(0x204, r)) << "step " << sweep.step();
        ASSERT_EQ(std::vector<uint32_t>{7410}, destinationPorts()) << "step " << sweep.step();
        int reason = 0;
        const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
            return PRESPsService_assertRemoteEndpointEx(service, &reason, &guid, &moved.p, 1,
                                                        fresh);
        });
        ASSERT_TRUE(run.made);
        if (run.complete || run.answer == 1) {
            EXPECT_EQ(1, run.answer) << "step " << sweep.step();
            EXPECT_EQ(std::vector<uint32_t>{7411}, recordPorts()) << "step " << sweep.step();
        }
        EXPECT_EQ(recordPorts(), destinationPorts()) << "step " << sweep.step();
        waitForEvents();
        if (HasFailure()) break;
    }
    int reason = 0;
    EXPECT_EQ(1, removeEndpoint(0x204, &reason));
    EXPECT_TRUE(destinationPorts().empty());
    participant->locatorPingChannel = nullptr;
    JIXNetioDestinationList_finalize(&channel.destinationList);
}

/* A known reader's re-assertion whose content filter its 64-octet
 * filter-property buffer cannot hold fails and leaves the record with no
 * filter (its buffer kept, no strings, no parameters, length 0): the
 * writers' filter build and a later refresh read the record's property as
 * it is, so neither the previous filter (which drops samples the new one
 * wants) nor a part of the new one may stay in it. A later filter that
 * fits takes hold in the same buffer. */
TEST_F(PsServiceRemoteEndpointTest, AFilterTheRecordCannotHoldLeavesItWithoutOne)
{
    startWithEveryRemotePool();
    /* A packed filter of expression in storage, no parameter. */
    const auto withFilter = [](ReaderAnnouncement *a, std::vector<char> *storage,
                               const std::string &expression) {
        static const char names[] = "cft\0A\0DDSSQL"; /* 13 octets with the NUL */
        storage->assign(names, names + sizeof names);
        storage->insert(storage->end(), expression.begin(), expression.end());
        storage->push_back('\0');
        PRESContentFilterProperty &f = a->p.contentFilterProperty;
        f.buffer = storage->data();
        f.maximum = static_cast<uint32_t>(storage->size());
        f.totalLength = f.maximum;
        f.contentFilterTopicName = f.buffer;
        f.relatedTopicName = f.buffer + 4;
        f.filterClassName = f.buffer + 6;
        f.filterExpression = f.buffer + sizeof names;
        f.parameters = f.buffer + f.totalLength - 1;
        f.parameterCount = 0;
    };
    struct Case {
        const char *what;
        uint32_t oid;
        size_t expressionLength;
    } cases[] = {
        {"longer than the buffer", 0x207, 70},
        /* 64 octets of strings: no octet left to start the parameters */
        {"filling the buffer to its last octet", 0x307, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReaderAnnouncement held;
        held.addUnicast(9, 0);
        held.withContentFilter();
        ASSERT_EQ(1, assertReader(c.oid, held));
        PRESPsServiceRemoteReaderRO ro;
        PRESPsServiceRemoteReaderRW rw;
        ASSERT_TRUE(readReader(c.oid, &ro, &rw));
        ASSERT_STREQ("x > 1", rw.contentFilterProperty.filterExpression);
        char *const buffer = rw.contentFilterProperty.buffer;
        ASSERT_NE(nullptr, buffer);

        ReaderAnnouncement longer;
        longer.addUnicast(9, 0);
        std::vector<char> storage;
        withFilter(&longer, &storage, std::string(c.expressionLength, 'y'));
        {
            LogCapture log;
            int reason = 0;
            EXPECT_EQ(0, assertReader(c.oid, longer, &reason));
            EXPECT_EQ(PRES_RETCODE_ERROR, reason);
            EXPECT_TRUE(log.contains("!copy sequence for content filtered property data"))
                << log.text();
        }
        ASSERT_TRUE(readReader(c.oid, &ro, &rw));
        PRESTest_expectNoFilter(rw.contentFilterProperty, buffer, 64u);

        ReaderAnnouncement fits;
        fits.addUnicast(9, 0);
        withFilter(&fits, &storage, "x > 3");
        ASSERT_EQ(1, assertReader(c.oid, fits));
        ASSERT_TRUE(readReader(c.oid, &ro, &rw));
        EXPECT_EQ(buffer, rw.contentFilterProperty.buffer);
        EXPECT_STREQ("cft", rw.contentFilterProperty.contentFilterTopicName);
        EXPECT_STREQ("x > 3", rw.contentFilterProperty.filterExpression);
        EXPECT_EQ(19u, rw.contentFilterProperty.totalLength);
    }
    events();
}

/* A known endpoint's re-assertion that fails once its record took some
 * of the announcement (the reader's new locators and a filter its buffer
 * cannot hold, which leaves it none; the writer's new strength and a
 * partition list longer than the service keeps) still posts the record's
 * modify event: the pairs are judged again with what the record holds
 * now, so the writers drop the reader's previous filter instead of going
 * on filtering with it. A re-assertion refused before the record is
 * touched (a topic the record was never announced on) posts nothing. */
TEST_F(PsServiceRemoteEndpointTest, AKnownRecordChangedByAFailedReassertionIsJudgedAgain)
{
    startWithEveryRemotePool();
    ReaderAnnouncement reader;
    reader.addUnicast(9, 0);
    reader.withContentFilter();
    ASSERT_EQ(1, assertReader(0x207, reader));
    WriterAnnouncement writer;
    ASSERT_EQ(1, assertWriter(0x302, writer));
    ASSERT_EQ(2u, events().size()); /* the two link events */
    const REDAWeakReference readerWR = referenceOf(service->remoteReaderCursor[0], remote(0x207));
    const REDAWeakReference writerWR = referenceOf(service->remoteWriterCursor[0], remote(0x302));

    struct Case {
        const char *what;
        std::function<int(int *)> reassert;
        const REDAWeakReference *record; /* NULL: no event */
    };
    ReaderAnnouncement moved;
    moved.addUnicast(10, 0);
    std::string expression(70, 'y');
    static const char names[] = "cft\0A\0DDSSQL";
    std::vector<char> storage(names, names + sizeof names);
    storage.insert(storage.end(), expression.begin(), expression.end());
    storage.push_back('\0');
    PRESContentFilterProperty &f = moved.p.contentFilterProperty;
    f.buffer = storage.data();
    f.maximum = f.totalLength = static_cast<uint32_t>(storage.size());
    f.contentFilterTopicName = f.buffer;
    f.relatedTopicName = f.buffer + 4;
    f.filterClassName = f.buffer + 6;
    f.filterExpression = f.buffer + sizeof names;
    f.parameters = f.buffer + f.totalLength - 1;
    f.parameterCount = 0;
    WriterAnnouncement stronger;
    stronger.p.strength = 9;
    char partitions[80];
    std::memset(partitions, 'p', sizeof partitions - 1);
    partitions[sizeof partitions - 1] = '\0';
    stronger.p.partitionQosPolicy = {sizeof partitions, sizeof partitions - 1, partitions};
    WriterAnnouncement otherTopic;
    std::strcpy(otherTopic.topic, "Z");
    const Case cases[] = {
        {"a reader's filter it cannot hold",
         [&](int *reason) { return assertReader(0x207, moved, reason); }, &readerWR},
        {"a writer's partitions it cannot hold",
         [&](int *reason) { return assertWriter(0x302, stronger, reason); }, &writerWR},
        {"a writer announced on another topic",
         [&](int *reason) { return assertWriter(0x302, otherTopic, reason); }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(0, c.reassert(&reason)) << log.text();
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        const std::vector<CaughtEvent> caught = events();
        if (c.record == nullptr) {
            EXPECT_TRUE(caught.empty());
            continue;
        }
        ASSERT_EQ(1u, caught.size()) << log.text();
        EXPECT_EQ("modify", caught[0].kind);
        EXPECT_EQ(0, std::memcmp(c.record, &caught[0].record, sizeof *c.record));
    }
    PRESPsServiceRemoteReaderRO ro;
    PRESPsServiceRemoteReaderRW rw;
    ASSERT_TRUE(readReader(0x207, &ro, &rw));
    EXPECT_EQ(nullptr, rw.contentFilterProperty.filterExpression) << "the filter the event judges";
    EXPECT_EQ(10, rw.unicastLocator.locators.locators[0].address[15]);
    PRESPsServiceRemoteWriterRO wro;
    PRESPsServiceRemoteWriterRW wrw;
    ASSERT_TRUE(readWriter(0x302, &wro, &wrw));
    EXPECT_EQ(9, wrw.strength);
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

/* A known remote writer or reader announced again while another worker
 * copies its record as the walks, the activity check and the linking do
 * (without its area, checked by the modification epoch): the assertion
 * stores what it takes into the open record in atomic words (run under
 * ThreadSanitizer, which checks the copies against the stores). Each
 * round's values belong together, so a copy the epoch passed holds one
 * round whole. */
class PsServiceRemoteEndpointCopyThreads : public PsServiceRemoteEndpointTest {};

TEST_F(PsServiceRemoteEndpointCopyThreads, ACopiedKnownEndpointSeesEachReassertionWhole)
{
    start();
    assertRemoteParticipant();
    WriterAnnouncement w;
    ReaderAnnouncement r;
    r.addUnicast(9, 1);
    r.withContentFilter();
    /* round 0 */
    w.p.strength = 0;
    w.p.deadlineQosPolicy = {0, 0};
    r.p.deadlineQosPolicy = {0, 0};
    ASSERT_EQ(1, assertWriter(0x102, w));
    ASSERT_EQ(1, assertReader(0x107, r));
    events();
    const REDAWeakReference writer = referenceOf(service->remoteWriterCursor[1], remote(0x102));
    const REDAWeakReference reader = referenceOf(service->remoteReaderCursor[1], remote(0x107));
    REDAWorker *walkWorker = REDAWorkerFactory_createWorker(factory, "walk");
    ASSERT_NE(nullptr, walkWorker);
    std::atomic<bool> changing(true), walking(true);
    std::atomic<int> copies(0), torn(0);
    std::thread walk([&]() {
        while (changing.load()) {
            REDACursor *wc = nullptr;
            REDACursor *rc = nullptr;
            if (!REDACursorPerWorker_assertAndStartCursorFnc(service->remoteWriterCursor[0], &wc,
                                                             nullptr, walkWorker)) {
                break;
            }
            PRESPsServiceRemoteWriterRW wrw;
            if (REDACursor_gotoWeakReference(wc, nullptr, &writer) &&
                REDACursor_copyReadWriteArea(wc, nullptr, &wrw, sizeof wrw, 0, 0)) {
                ++copies;
                const int32_t round = wrw.strength;
                if (wrw.deadline.sec != round || wrw.latencyBudget.sec != round ||
                    wrw.unicastLocator.locators.locators[0].port != 7400u + round) {
                    ++torn;
                }
            }
            REDACursor_finish(wc);
            if (!REDACursorPerWorker_assertAndStartCursorFnc(service->remoteReaderCursor[0], &rc,
                                                             nullptr, walkWorker)) {
                break;
            }
            PRESPsServiceRemoteReaderRW rrw;
            if (REDACursor_gotoWeakReference(rc, nullptr, &reader) &&
                REDACursor_copyReadWriteArea(rc, nullptr, &rrw, sizeof rrw, 0, 0)) {
                ++copies;
                const int32_t round = rrw.deadline.sec;
                if (rrw.minimumSeparation.sec != round || rrw.latencyBudget.sec != round ||
                    rrw.unicastLocator.locators.locators[0].port != 7410u + round) {
                    ++torn;
                }
            }
            REDACursor_finish(rc);
        }
        walking = false;
    });
    /* the walk is copying before the assertions begin */
    while (walking.load() && copies.load() == 0) std::this_thread::yield();
    int taken = 0;
    for (int32_t round = 1; round <= 20; ++round) {
        w.p.strength = round;
        w.p.deadlineQosPolicy = {round, 0};
        w.p.latencyBudgetQosPolicy = {round, 0};
        w.p.lifespanQosPolicy = {round, 0};
        w.p.unicastLocator.locators.locators[0].port = 7400u + static_cast<uint32_t>(round);
        r.p.deadlineQosPolicy = {round, 0};
        r.p.minimumSeparation = {round, 0};
        r.p.latencyBudgetQosPolicy = {round, 0};
        r.p.unicastLocator.locators.locators[0].port = 7410u + static_cast<uint32_t>(round);
        if (assertWriter(0x102, w) != 1 || assertReader(0x107, r) != 1) break;
        PRESPsServiceRemoteWriterRO wro;
        PRESPsServiceRemoteWriterRW wrw;
        PRESPsServiceRemoteReaderRO rro;
        PRESPsServiceRemoteReaderRW rrw;
        if (readWriter(0x102, &wro, &wrw) && wrw.strength == round &&
            wrw.previousStrength == round - 1 && wrw.lifespanChanged == 1 &&
            readReader(0x107, &rro, &rrw) && rrw.deadline.sec == round &&
            rrw.contentFilterProperty.totalLength != 0) {
            ++taken;
        }
    }
    changing = false;
    walk.join();
    REDAWorkerFactory_destroyWorker(factory, walkWorker);
    EXPECT_EQ(20, taken);
    EXPECT_GT(copies.load(), 0);
    EXPECT_EQ(0, torn.load());
}

/* The channels a remote writer's announcement gives: its locator filters
 * (one without any) plus the session depth, a peer's word summed without
 * wrapping (UndefinedBehaviorSanitizer caught the int sum past its range). */
TEST(PsServiceRemoteWriterChannelCount, FiltersPlusTheSessionDepthWithoutWrapping)
{
    struct Row {
        uint32_t filters;
        int32_t depth;
        int32_t channels;
    };
    const Row rows[] = {
        {0, 0, 1},
        {3, 0, 3},
        {0, 2, 3},
        {4, 1, 5},
        {0, INT32_MAX - 1, INT32_MAX},
        {0, INT32_MAX, INT32_MAX},
        {5, INT32_MAX, INT32_MAX},
        {2, -5, -3},
    };
    for (const Row &r : rows) {
        PRESPsServiceRemoteWriterProperty p;
        std::memset(&p, 0, sizeof p);
        p.locatorFilterQosProperty.length = r.filters;
        p.topicQueryPublicationProperty.sessionDepth = r.depth;
        EXPECT_EQ(r.channels, PRESPsService_remoteWriterChannelCount(&p))
            << r.filters << " filters, depth " << r.depth;
    }
}

/* Ignoring a topic removes every remote endpoint of its name from the
 * service, those of other types too. The pairs they held are given back:
 * a pair of another type goes with its last endpoint (and its names),
 * and comes back with the next endpoint, counted once; the ignored pair
 * stays with the ignore's own count, its assertions refused. */
TEST_F(PsServiceRemoteEndpointTest, IgnoringATopicGivesBackThePairsOfTheEndpointsItRemoves)
{
    start();
    assertRemoteParticipant();
    WriterAnnouncement t1, t2;
    ReaderAnnouncement u;
    std::strcpy(u.type, "U");
    ASSERT_EQ(1, assertWriter(0x102, t1));
    ASSERT_EQ(1, assertWriter(0x202, t2));
    ASSERT_EQ(1, assertReader(0x404, u));
    REDAWeakReference ignored = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_lookupRemoteTopicType(participant, &ignored, "A", "T", worker));
    DDS_InstanceHandle_t handle;
    PRESParticipant_getTopicTypeHandle(participant, &handle, &ignored, worker);
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_ignoreTopicByHandle(participant, &reason, &handle, worker));
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));
    EXPECT_EQ(0, recordCount(service->remoteReaderCursor[1]));
    EXPECT_EQ(3u, removeEvents().size());
    auto hasName = [&](const char *name) {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        return PRESParticipant_lookupStringWeakReference(participant, &wr, name, worker) != 0;
    };
    EXPECT_FALSE(pairExists("A", "U")) << "no endpoint holds it any more";
    EXPECT_FALSE(hasName("U"));
    EXPECT_TRUE(PRESParticipant_isRemoteTopicTypeIgnored(participant, &ignored, worker));

    /* the other type's reader comes back, and goes for good */
    ASSERT_EQ(1, assertReader(0x404, u));
    EXPECT_TRUE(pairExists("A", "U"));
    EXPECT_EQ(1, removeEndpoint(0x404, &reason));
    EXPECT_FALSE(pairExists("A", "U"));
    EXPECT_FALSE(hasName("U"));
    /* the ignored pair stays with the ignore's count, and its removed
     * writers announced again are refused as new, silently */
    EXPECT_TRUE(pairExists("A", "T"));
    EXPECT_TRUE(hasName("T"));
    events();
    {
        LogCapture log;
        EXPECT_EQ(0, assertWriter(0x102, t1, &reason));
        EXPECT_EQ(PRES_RETCODE_IGNORED, reason);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);
    EXPECT_TRUE(events().empty()) << "no link event for a refused writer";
    EXPECT_TRUE(PRESParticipant_isRemoteTopicTypeIgnored(participant, &ignored, worker));
}

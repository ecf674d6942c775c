/* Remote endpoint assertion on a real participant and an enabled service
 * whose events run on the facade's event thread
 * (PsServiceRemoteEndpointFixture.h): what the first assertion records and
 * posts, what a re-assertion keeps and takes, the buffers a dropped value
 * gives back, every locator filter channel with its longest expression,
 * the count limit and its exempt kinds, the silent refusals, the reader
 * locators' encapsulation, the sequence-number arrays, a failing new
 * record that is removed again (also one whose link event is refused),
 * and allocation failures at every step; the records left in the tables
 * at shutdown, finalized before the service's pools go (also while an
 * older cursor holds them); a known endpoint announced again while another
 * worker copies its record. The link, modify and remove events are caught
 * on the event thread before the service's handlers (the linking and the
 * match removal are not tested here). */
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


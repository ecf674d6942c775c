/* Failed re-assertions of a known remote endpoint on a real participant
 * and an enabled service (PsServiceRemoteEndpointFixture.h): its ping
 * destinations follow the locators it took, a reannounced reader leaves no
 * old destination at any step, a record left without the content filter
 * it could not hold, and a record a failed re-assertion changed is judged
 * again. */
#include "ContentFilterPropertySupport.h"
#include "FreshWorkerSweep.h"
#include "PsServiceRemoteEndpointFixture.h"
#include "RecordingEventGenerator.h"
#include "datastruct/PoolDrainSupport.h"
#include "datastruct/WorkerAreaSupport.h"
#include "event/ActiveGenerator.h"
#include "presentation/PsServiceMatchModifyRemote.h"
#include "presentation/PsServiceSelfAssertion.h"
#include "presentation/RemoteEndpointPermission.h"
#include "reliability/WeakReferencePadding.h"
#include "support/FailureSweep.h"

#include "ReachableLocators.h"
#include "netio/Locator.h"

#include <functional>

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

namespace {

using jixtest::ReachableLocators;

/* The UDPv4 locator 0.0.0.last:7410 (as ReaderAnnouncement::addUnicast). */
JIXNetioLocator locatorAt(uint8_t last)
{
    JIXNetioLocator l;
    std::memset(&l, 0, sizeof l);
    l.kind = 1;
    l.address[15] = last;
    l.port = 7410;
    return l;
}

}  // namespace

/* A remote endpoint's locators are known reachable or not from its
 * participant's reports. Announced again with its locators in another
 * order, or with one of them replaced, each locator keeps what was known
 * of it and a new one counts as reachable (as a new record's do): the
 * loss probabilities go with their locators, not with their places in
 * the list, or the writers would stop sending to a reachable locator and
 * send to the unreachable one until the next report. Readers' unicast
 * and multicast lists and writers' unicast list alike. */
TEST_F(PsServiceRemoteEndpointTest, LossProbabilitiesFollowTheirLocatorsWhenReannounced)
{
    start();
    assertRemoteParticipant();
    const MIGRtpsGuid prefix = remote(0);
    const JIXNetioLocator near = locatorAt(5), far = locatorAt(6), fresh = locatorAt(7);
    ReachableLocators reachable({near});
    /* unicast (or multicast) lists in announcement order */
    const std::vector<JIXNetioLocator> first = {near, far};
    struct Step {
        const char *what;
        std::vector<JIXNetioLocator> locators;
        std::vector<float> loss;
    } steps[] = {
        {"reordered", {far, near}, {1.0f, 0.0f}},
        {"one replaced by a new one", {fresh, near}, {0.0f, 0.0f}},
    };
    const auto fill = [](PRESLocatorQosPolicy *to, const std::vector<JIXNetioLocator> &from) {
        to->count = static_cast<int32_t>(from.size());
        for (size_t i = 0; i < from.size(); ++i) to->locators[i] = from[i];
    };
    const auto lossOf = [](const float *loss, size_t count) {
        return std::vector<float>(loss, loss + count);
    };

    /* readers: the unicast list, then the multicast list */
    for (int multicast = 0; multicast < 2; ++multicast) {
        SCOPED_TRACE(multicast ? "reader multicast" : "reader unicast");
        const uint32_t oid = multicast ? 0x304 : 0x204;
        const auto announce = [&](const std::vector<JIXNetioLocator> &locators) {
            ReaderAnnouncement a;
            a.addUnicast(9, 0);
            fill(multicast ? &a.p.multicastLocator : &a.p.unicastLocator.locators, locators);
            return assertReader(oid, a);
        };
        const auto loss = [&](size_t count) {
            PRESPsServiceRemoteReaderRO ro;
            PRESPsServiceRemoteReaderRW rw;
            EXPECT_TRUE(readReader(oid, &ro, &rw));
            return lossOf(multicast ? rw.multicastLossProbability : rw.unicastLossProbability,
                          count);
        };
        ASSERT_EQ(1, announce(first));
        ASSERT_TRUE(PRESPsService_updateRemoteReadersLocatorsLossProbability(
            service, &prefix, &reachable.list, worker));
        ASSERT_EQ((std::vector<float>{0.0f, 1.0f}), loss(2));
        for (const Step &s : steps) {
            ASSERT_EQ(1, announce(s.locators)) << s.what;
            EXPECT_EQ(s.loss, loss(s.locators.size())) << s.what;
        }
        waitForEvents();
    }

    /* writers: the unicast list */
    const uint32_t oid = 0x102;
    const auto announce = [&](const std::vector<JIXNetioLocator> &locators) {
        WriterAnnouncement a;
        fill(&a.p.unicastLocator.locators, locators);
        return assertWriter(oid, a);
    };
    const auto loss = [&](size_t count) {
        PRESPsServiceRemoteWriterRO ro;
        PRESPsServiceRemoteWriterRW rw;
        EXPECT_TRUE(readWriter(oid, &ro, &rw));
        return lossOf(rw.unicastLossProbability, count);
    };
    ASSERT_EQ(1, announce(first));
    ASSERT_TRUE(PRESPsService_updateRemoteWritersLocatorsLossProbability(service, &prefix,
                                                                         &reachable.list, worker));
    ASSERT_EQ((std::vector<float>{0.0f, 1.0f}), loss(2));
    for (const Step &s : steps) {
        ASSERT_EQ(1, announce(s.locators)) << s.what;
        EXPECT_EQ(s.loss, loss(s.locators.size())) << "writer, " << s.what;
    }
}

/* The same when the locators were the participant's (the endpoints
 * announced none) and the participant announces its default ones in
 * another order: a reader's unicast and multicast lists and a writer's
 * unicast list take them with what was known of each. */
TEST_F(PsServiceRemoteEndpointTest, DerivedLossProbabilitiesFollowTheirLocators)
{
    start();
    Announcement a;
    a.property.defaultUnicastLocators = listOf({9412, 9413});
    a.property.defaultMulticastLocators = listOf({9402, 9403});
    const MIGRtpsGuid prefix = remote(0x1c1);
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &a.property, &prefix,
                                                         &a.property, worker));
    ReaderAnnouncement r; /* no locators of its own */
    ASSERT_EQ(1, assertReader(0x204, r));
    WriterAnnouncement w;
    w.p.unicastLocator.locators.count = 0;
    ASSERT_EQ(1, assertWriter(0x102, w));
    const auto lossOf = [](const float *loss) { return std::vector<float>(loss, loss + 2); };
    const auto readerLoss = [&](bool multicast) {
        PRESPsServiceRemoteReaderRO ro;
        PRESPsServiceRemoteReaderRW rw;
        EXPECT_TRUE(readReader(0x204, &ro, &rw));
        EXPECT_EQ(1, multicast ? rw.multicastDerived : rw.unicastLocator.derived);
        return lossOf(multicast ? rw.multicastLossProbability : rw.unicastLossProbability);
    };
    const auto writerLoss = [&] {
        PRESPsServiceRemoteWriterRO ro;
        PRESPsServiceRemoteWriterRW rw;
        EXPECT_TRUE(readWriter(0x102, &ro, &rw));
        EXPECT_EQ(1, rw.unicastLocator.derived);
        return lossOf(rw.unicastLossProbability);
    };
    /* the first of each list reachable, the second not */
    ReachableLocators reachable(
        {ParticipantFixture_locator(1, 9412), ParticipantFixture_locator(1, 9402)});
    const MIGRtpsGuid participantPrefix = remote(0);
    ASSERT_TRUE(PRESPsService_dispatchLocatorReachability(service, nullptr, &participantPrefix,
                                                          &reachable.list, worker));
    const std::vector<float> before = {0.0f, 1.0f};
    ASSERT_EQ(before, readerLoss(false));
    ASSERT_EQ(before, readerLoss(true));
    ASSERT_EQ(before, writerLoss());

    a.property.defaultUnicastLocators = listOf({9413, 9412});
    a.property.defaultMulticastLocators = listOf({9403, 9402});
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &a.property, &prefix,
                                                         &a.property, worker));
    const std::vector<float> after = {1.0f, 0.0f};
    EXPECT_EQ(after, readerLoss(false)) << "reader unicast";
    EXPECT_EQ(after, readerLoss(true)) << "reader multicast";
    EXPECT_EQ(after, writerLoss()) << "writer unicast";
    waitForEvents();
}

/* TwoParticipantFixture: two presentation participants in one process,
 * each a whole stack of its own (worker factory, active database, facade
 * with its threads, configurator and UDPv4 transport on 127.0.0.1,
 * participant and service) with distinct GUID prefixes: a publishing side
 * whose writers are enabled by the service's own enabling and a
 * subscribing side whose readers are. The two learn of each other as
 * discovery will make them: each side's participant asserts the other's
 * remote participant, and each service asserts the other's endpoints
 * through the real PRESPsService_assertRemoteEndpointEx. Each side's UDP
 * transport is the seeded lossy transport (no loss unless a test asks),
 * which writes every datagram it sends into a pcap file of its own.
 * Threads: the test's, plus both facades'. */
#ifndef TESTS_PRESENTATION_TWOPARTICIPANTFIXTURE_H
#define TESTS_PRESENTATION_TWOPARTICIPANTFIXTURE_H

#include "presentation/CstReaderCollator.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceRemoteEndpoint.h"
#include "presentation/PsServiceSelfAssertion.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/RemoteParticipantAssert.h"
#include "presentation/WriterHistoryDriverPluginList.h"

#include "PsServiceLinkReaderFixture.h"
#include "PsServiceLinkWriterFixture.h"
#include "RemoteParticipantTestSupport.h"
#include "LossyUdpInstall.h"
#include "support/LossyTransport.h"
#include "support/PcapWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace twoparticipants {

/* The endpoints of the two pairs the tests make. */
constexpr uint32_t kWriter = 0x80000003;   /* reliable, topic "A" */
constexpr uint32_t kReader = 0x80000004;   /* reliable, topic "A" */
constexpr uint32_t kBeWriter = 0x80000103; /* best effort, topic "B" */
constexpr uint32_t kBeReader = 0x80000104; /* best effort, topic "B" */

/* Both sides keep every sample up to kHistorySamples, as a user who
 * wants all of them would ask: a writer's sample stays until every
 * reliable reader has acknowledged it and a reader's until it is taken. */
constexpr int32_t kHistorySamples = 64;

inline void keepAll(PRESPsHistoryQos *history, PRESPsResourceLimitsQos *limits)
{
    history->kind = 1;
    limits->initialSamples = kHistorySamples;
    limits->maxSamples = kHistorySamples;
    limits->maxSamplesPerInstance = kHistorySamples;
}

/* The readers' type reads what the publishing side's writers write
 * (encapsulation, then one 32-bit value) into the sample's first member. */
inline int deserializeWrittenValue(PRESTypePluginEndpointData, void **sample, int *, JIXCdrStream *s,
                                   int withEncapsulation, int withSample, void *)
{
    if (withEncapsulation && !JIXCdrStream_incrementCurrentPosition(s, 4)) return 0;
    if (!withSample) return 1;
    psrq::Data *d = static_cast<psrq::Data *>(*sample);
    d->b = 0;
    return JIXCdrStream_deserializePrimitiveArray(s, &d->a, 1, JIX_CDR_PRIMITIVE_UNSIGNED_LONG);
}

/* The endpoints carrying samples back, from the subscribing side's
 * writers (type "T", topics "C" reliable and "D" best effort) to the
 * publishing side's readers (type "U"). */
constexpr uint32_t kBackWriter = 0x80000203;
constexpr uint32_t kBackReader = 0x80000204;
constexpr uint32_t kBackBeWriter = 0x80000303;
constexpr uint32_t kBackBeReader = 0x80000304;
inline constexpr const char *kBackTopics[2] = {"C", "D"};

/* What either side's writers are made with: every sample kept, and a
 * reader that leaves this many heartbeats unanswered is made inactive,
 * and what only it had not acknowledged is given up. At 100 ms a
 * heartbeat, ten (1 s) are lost in a row now and then under a quarter of
 * the datagrams lost both ways, with the reader's answers delayed up to
 * its response delay; ten seconds are not. */
inline void adjustTwoParticipantWriter(PRESPsServiceWriterProperty *p)
{
    keepAll(&p->history, &p->resourceLimits);
    p->protocol.reliable.maxHeartbeatRetries = 100;
}

/* Opens 127.0.0.1:*port (allocated) on the facade of participant, where
 * the readers' ACKNACKs to its writers arrive (the writers name no
 * locators of their own). */
inline void openWriterEntryport(PRESParticipant *participant, uint32_t *port,
                                REDAWeakReference *entryport, REDAWorker *worker)
{
    *port = jixtest::allocateUdpPort();
    COMMENDFacade *facade = PRESParticipant_getFacade(participant);
    const JIXNetioLocator l = linkwriter::socketLocator(*port);
    JIXNetioLocatorInfo info;
    COMMENDLocator_describeEntryport(&info, &l, nullptr);
    ASSERT_TRUE(facade->addEntryport(facade, entryport, &info, worker));
}

/* Closes what openWriterEntryport opened, when *open. */
inline void closeWriterEntryport(PRESParticipant *participant, REDAWeakReference *entryport,
                                 bool *open, REDAWorker *worker)
{
    if (!*open) return;
    COMMENDFacade *facade = PRESParticipant_getFacade(participant);
    facade->removeEntryport(facade, entryport, worker);
    *open = false;
}

/* The publishing participant: prefix {0x7f000001, 0x51, 0x61}. Its
 * facade listens on 127.0.0.1:writerPort for the readers' ACKNACKs (the
 * writers name no locators of their own). */
class PublishingSide : public linkwriter::PsServiceLinkWriterFixture {
public:
    explicit PublishingSide(const jixtest::LossySettings &settings) : settings_(settings) {}
    void TestBody() override {}
    void up()
    {
        SetUp();
        if (::testing::Test::HasFatalFailure()) return;
        openWriterEntryport(participant, &writerPort, &entryport, worker);
        if (::testing::Test::HasFatalFailure()) return;
        entryportOpen = true;
        backReaders.adjustType = [](PRESTypePlugin *type) {
            type->deserializeFnc = deserializeWrittenValue;
        };
        backReaders.adjustReaderProperty = [](PRESPsServiceReaderProperty *p) {
            keepAll(&p->history, &p->resourceLimits);
        };
        backReaders.openArea(database, worker);
        backReaders.setUp(participant, service, participantGuid, kBackTopics);
        if (::testing::Test::HasFatalFailure()) return;
        __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);
    }
    void down()
    {
        closeWriterEntryport(participant, &entryport, &entryportOpen, worker);
        TearDown();
    }
    /* The readers of the samples the subscribing side sends back. */
    linkreader::ReaderEndpoints backReaders;
    using PsServiceLinkWriterFixture::group;
    using PsServiceLinkWriterFixture::groupEA;
    using PsServiceLinkWriterFixture::guidOf;
    using PsServiceLinkWriterFixture::makeWriter;
    using PsServiceLinkWriterFixture::matches;
    using PsServiceLinkWriterFixture::maxMatches;
    using PsServiceLinkWriterFixture::publicationMatched;
    using PsServiceLinkWriterFixture::withWriter;
    using PsServiceLinkWriterFixture::writers;
    using PsServiceLinkWriterFixture::writerEnds;
    VEXA_Transport_Plugin *transport() const { return udp; }
    /* A worker of this side's factory for an application thread; the
     * caller destroys it with destroyWorker. */
    REDAWorker *newWorker(const char *name) { return REDAWorkerFactory_createWorker(factory, name); }
    void destroyWorker(REDAWorker *w) { REDAWorkerFactory_destroyWorker(factory, w); }
    using PsServiceParticipantFixture::database;
    using PsServiceParticipantFixture::participant;
    using PsServiceParticipantFixture::participantGuid;
    using PsServiceParticipantFixture::service;
    using PsServiceParticipantFixture::settleEvents;
    using PsServiceParticipantFixture::worker;
    using PsServiceParticipantFixture::recordCount;
    uint32_t writerPort = 0;
    /* the key size of the service's partition table (0: none), set before up() */
    int32_t partitionKeySize = 0;

protected:
    void installTransports() override { installLossyUdp(configurator, &udp, settings_, worker); }
    void adjustServiceProperty(PRESPsServiceProperty *p) override
    {
        p->maxPartitionCumulativeCharacters = partitionKeySize;
    }
    void adjustWriterProperty(PRESPsServiceWriterProperty *p) override
    {
        adjustTwoParticipantWriter(p);
        p->durability.kind = writerDurability;
        p->topicQueryDispatch = writerTopicQueryDispatch;
        p->protocol.reliable.maxHeartbeatRetries = writerHeartbeatRetries;
        p->reliability.acknowledgmentKind = writerAcknowledgmentKind;
        if (writerBatch.enable) p->batch = writerBatch;
        p->lifespan = writerLifespan;
        if (moreWriterProperty) moreWriterProperty(p);
    }

public:
    /* The unanswered heartbeats after which the writers made from now on
     * take a reader for inactive. */
    int32_t writerHeartbeatRetries = 100;
    /* The acknowledgment kind of the writers made from now on (0:
     * protocol; else application, their histories then track readers). */
    int32_t writerAcknowledgmentKind = 0;
    /* The batch policy of the writers made from now on (enable 0: the
     * default policy). */
    PRESPsBatchQos writerBatch = {};
    /* Makes the writers made from now on batch by count alone: a batch
     * flushes at its maxSamples-th sample (or when flushed), with no byte
     * limit, no flush delay and one source timestamp for the whole batch. */
    void batchBySampleCount(int32_t maxSamples)
    {
        writerBatch.enable = 1;
        writerBatch.maxDataBytes = -1;
        writerBatch.maxMetaDataBytes = -1;
        writerBatch.maxSamples = maxSamples;
        writerBatch.maxFlushDelay = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        writerBatch.sourceTimestampResolution = {JIX_NTP_TIME_SEC_INFINITE,
                                                 JIX_NTP_TIME_FRAC_INFINITE};
        writerBatch.threadSafeWrite = 1;
    }
    /* The durability kind of the writers made from now on (0: volatile). */
    int32_t writerDurability = 0;
    /* The topic query dispatch of the writers made from now on (off). */
    PRESPsTopicQueryDispatchQos writerTopicQueryDispatch = {};
    /* The lifespan of the writers made from now on (infinite). */
    JIXNtpTime writerLifespan = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    /* What the writers made from now on get besides (none: nothing). */
    std::function<void(PRESPsServiceWriterProperty *)> moreWriterProperty;
    /* Wakes this side's database cleanup thread (from any thread). */
    void wakeCleanup() { databaseTimer->wakeup(databaseTimer); }
    /* The presentation and group virtual GUID of writer's announcement
     * as this side makes it: its discovery property from its record, in
     * the remote form discovery announces. */
    void takeOwnGroupMembers(const REDAWeakReference &writer,
                             PRESPsServiceRemoteWriterProperty *into)
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            PRESTest_openRecord(service->writerCursor[0], &writer, "pres psWriter", &c, worker));
        ASSERT_NE(nullptr, rw);
        ASSERT_NE(nullptr, rw->write.groupRecord);
        const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(c));
        PRESPsServiceWriterProperty p = {};
        const bool filled =
            key != nullptr && PRESPsService_fillWriterDiscoveryProperty(
                                  &p, rw, key->groupOid, c, &rw->write.groupRecord->common, worker);
        REDACursor_finish(c);
        ASSERT_TRUE(filled);
        PRESPsServiceRemoteWriterProperty announced = {};
        PRESPsService_copyWriterPropertyToRemote(&announced, &p);
        PRESPsService_finalizeGroupDiscovery(&p.partition);
        into->presentationQosPolicy = announced.presentationQosPolicy;
        into->groupVirtualGuid = announced.groupVirtualGuid;
    }

protected:
    void tearDownMoreEndpoints() override
    {
        backReaders.removeEndpoints();
        backReaders.destroyTopics();
    }
    void closeMoreAreas() override { backReaders.closeArea(database); }

private:
    jixtest::LossySettings settings_;
    REDAWeakReference entryport = REDA_WEAK_REFERENCE_INVALID;
    bool entryportOpen = false;
};

/* The subscribing participant: prefix {0x7f000002, 0x52, 0x62}. */
class SubscribingSide : public linkreader::PsServiceLinkReaderFixture {
public:
    explicit SubscribingSide(const jixtest::LossySettings &settings) : settings_(settings)
    {
        participantGuid = {0x7f000002, 0x52, 0x62, 0x1c1};
    }
    void TestBody() override {}
    void up()
    {
        SetUp();
        if (::testing::Test::HasFatalFailure()) return;
        openWriterEntryport(participant, &writerPort, &entryport, worker);
        if (::testing::Test::HasFatalFailure()) return;
        entryportOpen = true;
        backWriters.prefix = participantGuid;
        backWriters.adjustWriterProperty = adjustTwoParticipantWriter;
        backWriters.openArea(database, worker);
        backWriters.setUp(participant, service, kBackTopics);
        if (::testing::Test::HasFatalFailure()) return;
        __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);
    }
    void down()
    {
        closeWriterEntryport(participant, &entryport, &entryportOpen, worker);
        TearDown();
    }
    /* A worker of this side's factory for a thread of the test; the
     * caller destroys it with destroyWorker. */
    REDAWorker *newWorker(const char *name) { return REDAWorkerFactory_createWorker(factory, name); }
    void destroyWorker(REDAWorker *w) { REDAWorkerFactory_destroyWorker(factory, w); }
    /* Wakes this side's database cleanup thread (from any thread). */
    void wakeCleanup() { databaseTimer->wakeup(databaseTimer); }
    /* Takes what has arrived in the group's order: inside begin access,
     * the subscriber's walk of its readers, then each reader's take in the
     * walk's order; each valid sample goes to each(reader, sample), and
     * every loan is finished. */
    void takeInGroupOrder(const std::function<void(PRESPsReader *, const void *)> &each)
    {
        PRESPsReaderGroup *group = readerEnds.subscriberHandle();
        ASSERT_NE(nullptr, group);
        int reason = 0;
        ASSERT_EQ(1, PRESPsReaderGroup_beginAccess(group, &reason, worker)) << reason;
        PRESPsReaderIterator *it = nullptr;
        int32_t runs = 0;
        std::vector<PRESPsReader *> walk;
        if (PRESPsReaderGroup_beginGetPsReaders(group, &it, &runs, worker)) {
            while (PRESPsReader *r = PRESPsReaderGroup_getNextPsReader(group, &reason, it, 0, ~0u,
                                                                       ~0u, ~0u, worker)) {
                walk.push_back(r);
            }
            EXPECT_EQ(1, PRESPsReaderGroup_endGetPsReaders(group, it, worker));
        } else {
            ADD_FAILURE() << "begin get readers";
        }
        for (PRESPsReader *r : walk) {
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t sampleCount = 0, infoCount = 0, fail = 0;
            EXPECT_EQ(1, PRESPsReader_take(r, &fail, &samples, &sampleCount, &infos, &infoCount, -1,
                                           -1, -1, -1, worker));
            for (int32_t n = 0; n < infoCount; ++n) {
                if (infos[n] != nullptr && infos[n]->validData) each(r, samples[n]);
            }
            if (infoCount > 0 || sampleCount > 0) {
                PRESPsReader_finish(r, samples, sampleCount, infos, infoCount, 1, worker);
            }
        }
        ASSERT_EQ(1, PRESPsReaderGroup_endAccess(group, &reason, worker)) << reason;
    }
    /* The writers of the samples this side sends back, and the port of
     * this side's facade their readers' ACKNACKs arrive at. */
    linkwriter::WriterEndpoints backWriters;
    uint32_t writerPort = 0;
    using PsServiceLinkReaderFixture::guidOf;
    using PsServiceLinkReaderFixture::makeReader;
    using PsServiceLinkReaderFixture::maxMatches;
    using PsServiceLinkReaderFixture::readerEnds;
    using PsServiceLinkReaderFixture::matches;
    using PsServiceLinkReaderFixture::subscriptionMatched;
    using PsServiceLinkReaderFixture::withReader;
    using PsServiceParticipantFixture::database;
    using PsServiceParticipantFixture::participant;
    using PsServiceParticipantFixture::participantGuid;
    using PsServiceParticipantFixture::service;
    using PsServiceParticipantFixture::settleEvents;
    using PsServiceParticipantFixture::worker;
    using PsServiceParticipantFixture::recordCount;
    using LocalReader = PsServiceLinkReaderFixture::LocalReader;
    VEXA_Transport_Plugin *transport() const { return udp; }
    /* the key size of the service's partition table (0: none), set before up() */
    int32_t partitionKeySize = 0;
    /* authentication on for this participant, set before up() */
    bool authentication = false;

protected:
    void installTransports() override { installLossyUdp(configurator, &udp, settings_, worker); }
    void adjustServiceProperty(PRESPsServiceProperty *p) override
    {
        p->maxPartitionCumulativeCharacters = partitionKeySize;
        if (authentication) {
            /* the pending tables; peers without an identity accepted */
            participant->property.securityEnabled = 1;
            participant->security.unauthenticatedParticipantsAllowed = 1;
        }
    }
    void adjustType(PRESTypePlugin *type) override { type->deserializeFnc = deserializeWrittenValue; }
    void adjustReaderProperty(PRESPsServiceReaderProperty *p) override
    {
        keepAll(&p->history, &p->resourceLimits);
        if (moreReaderProperty) moreReaderProperty(p);
    }
    void tearDownMoreEndpoints() override { backWriters.tearDown(); }

public:
    /* What the readers made from now on get besides (none: nothing). */
    std::function<void(PRESPsServiceReaderProperty *)> moreReaderProperty;

protected:
    void closeMoreAreas() override { backWriters.closeArea(database); }

private:
    jixtest::LossySettings settings_;
    REDAWeakReference entryport = REDA_WEAK_REFERENCE_INVALID;
    bool entryportOpen = false;
};

/* Each participant learns of the other, as discovery would tell it. The
 * endpoints announce their own locators: the participants have none to
 * fall back on. */
inline void introduceSides(PublishingSide *pub, SubscribingSide *sub)
{
    Announcement a;
    a.property.defaultMulticastLocators.count = 0;
    a.property.metatrafficMulticastLocators.count = 0;
    a.property.defaultUnicastLocators.count = 0;
    int reason = 0;
    const MIGRtpsGuid subPrefix = sub->guidOf(0x1c1);
    const MIGRtpsGuid pubPrefix = pub->guidOf(0x1c1);
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(pub->participant, &reason, &a.property,
                                                         &subPrefix, &a.property, pub->worker));
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(sub->participant, &reason, &a.property,
                                                         &pubPrefix, &a.property, sub->worker));
}

/* The writers side makes from now on carry the count properties of given
 * in their property lists, in buffers of the service's pool as a created
 * writer's are. given stays in use until those writers are made. */
inline void giveWritersProperties(PublishingSide *side, PRESProperty *given, uint32_t count)
{
    PRESPsService *service = side->service;
    side->writerEnds.adjustWriterRecord = [given, count, service](PRESPsServiceWriterRW *rw) {
        PRESPropertyQosPolicy policy = {count, count, given, 0, 0, nullptr};
        PRESPropertyQosPolicy &list = rw->qos.propertyList;
        ASSERT_EQ(nullptr, list.entries);
        ASSERT_TRUE(PRESParticipant_getBufferForSequenceProperty(
            &list, service->writerPropertyPool, service->writerPropertyListMaxLength,
            service->writerPropertyStringMaxLength));
        ASSERT_TRUE(PRESPropertyQosPolicy_copy(&list, &policy));
    };
}

/* The writers side makes from now on keep their history in the database
 * of dsn: their property lists name it (giveWritersProperties).
 * properties and dsn stay in use until those writers are made. */
inline void keepHistoryInDatabase(PublishingSide *side, PRESProperty (&properties)[2],
                                  std::string &dsn)
{
    properties[0] = {const_cast<char *>(PRES_WRITERHISTORY_PLUGIN_NAME_PROPERTY),
                     const_cast<char *>(PRES_WRITERHISTORY_ODBC_PLUGIN_NAME), 0};
    properties[1] = {const_cast<char *>(PRES_WRITERHISTORY_ODBC_PLUGIN_NAME ".dsn"), &dsn[0], 0};
    giveWritersProperties(side, properties, 2);
}

/* Both sides, up in SetUp and down in TearDown (subscribing side first
 * down). The capture files are removed unless the test failed. */
using linkreader::ReaderAnnouncement;
using linkreader::WriterAnnouncement;

class TwoParticipantFixture : public ::testing::Test {
protected:
    /* Settings of both transports; a test changes them before SetUp. */
    jixtest::LossySettings lossy;
    /* The key size of both services' partition tables (0: none); a test
     * changes it before SetUp. */
    int32_t partitionKeySize = 0;
    /* Authentication on for the subscribing participant; a test sets it
     * before SetUp. */
    bool subscriberAuthentication = false;
    /* Each participant lists its service at the end of SetUp (see
     * listServices); a test sets it before SetUp and takes the services
     * out again in its TearDown. */
    bool listServicesAtSetUp = false;

    /* Both transports drop 25%, duplicate 5% and reorder 5% of their
     * datagrams, seeded from --gtest_random_seed plus salt when that is
     * given, else from a fixed base, so every run sees the same loss
     * pattern and a failure's printed seed reproduces it. */
    void useLossyTransport(uint64_t salt)
    {
        const int32_t given = GTEST_FLAG_GET(random_seed);
        lossy.seed = static_cast<uint64_t>(given != 0 ? given : 1) + salt;
        lossy.dropPercent = 25;
        lossy.duplicatePercent = 5;
        lossy.reorderPercent = 5;
    }
    /* The seeds, for a failure's trace. */
    std::string lossySeeds() const
    {
        return "lossy transport seed " + std::to_string(lossy.seed) + " (subscribing side " +
               std::to_string(lossy.seed + 1) + ")";
    }

    /* What each side's transport did, for a failure's message. */
    static std::string countsOf(VEXA_Transport_Plugin *t)
    {
        const jixtest::LossyCounts c = jixtest::LossyTransport_counts(t);
        std::ostringstream o;
        o << "sends " << c.sends << " dropped " << c.dropped << " duplicated " << c.duplicated
          << " reordered " << c.reordered << " onWire " << c.onWire;
        return o.str();
    }
    std::string wireCounts() const
    {
        return "publishing side: " + countsOf(pub->transport()) +
               "\nsubscribing side: " + countsOf(sub->transport()) + "\n";
    }

    /* Lets a test change both sides after they are made, before they
     * come up. */
    virtual void adjustSides() {}

    void SetUp() override
    {
        char path[64];
        std::snprintf(path, sizeof path, "/tmp/two_participants_%d_pub.pcap",
                      static_cast<int>(::getpid()));
        pubPcap = path;
        std::snprintf(path, sizeof path, "/tmp/two_participants_%d_sub.pcap",
                      static_cast<int>(::getpid()));
        subPcap = path;
        jixtest::LossySettings ps = lossy;
        ps.pcapPath = pubPcap;
        jixtest::LossySettings ss = lossy;
        ss.seed = lossy.seed + 1;
        ss.pcapPath = subPcap;
        pub = new PublishingSide(ps);
        sub = new SubscribingSide(ss);
        pub->partitionKeySize = partitionKeySize;
        sub->partitionKeySize = partitionKeySize;
        sub->authentication = subscriberAuthentication;
        adjustSides();
        pub->up();
        ASSERT_FALSE(HasFatalFailure());
        sub->up();
        ASSERT_FALSE(HasFatalFailure());
        introduceSides(pub, sub);
        ASSERT_FALSE(HasFatalFailure());
        if (listServicesAtSetUp) listServices();
    }

    void TearDown() override
    {
        if (sub != nullptr) sub->down();
        if (pub != nullptr) pub->down();
        delete sub;
        delete pub;
        sub = nullptr;
        pub = nullptr;
        if (!HasFailure()) {
            std::remove(pubPcap.c_str());
            std::remove(subPcap.c_str());
        }
    }

    /* The id each side's service has among its participant's services. */
    static constexpr int32_t kServiceId = 1;
    /* Each participant knows its service under kServiceId, as the
     * participant a service is made for does (a changed peer reaches its
     * endpoints); pubServiceAdded and subServiceAdded say which one does,
     * for the test's TearDown to take out again. */
    void listServices()
    {
        ASSERT_EQ(1, PRESParticipant_assertService(pub->participant, kServiceId,
                                                   &pub->service->base, pub->worker));
        pubServiceAdded = true;
        ASSERT_EQ(1, PRESParticipant_assertService(sub->participant, kServiceId,
                                                   &sub->service->base, sub->worker));
        subServiceAdded = true;
    }

    /* The service of one side learns of an endpoint of the other (guid)
     * from its announcement. */
    template <typename Property>
    static int announce(PRESPsService *learner, REDAWorker *worker, const MIGRtpsGuid &guid,
                        const Property &p)
    {
        int reason = 0;
        return PRESPsService_assertRemoteEndpointEx(learner, &reason, &guid, &p, 1, worker);
    }
    /* The subscribing side learns of writer oid of the publishing side. */
    int announceWriter(uint32_t oid, const WriterAnnouncement &a)
    {
        return announce(sub->service, sub->worker, pub->guidOf(oid), a.p);
    }
    /* The publishing side learns of reader oid of the subscribing side. */
    int announceReader(uint32_t oid, const ReaderAnnouncement &a)
    {
        return announce(pub->service, pub->worker, sub->guidOf(oid), a.p);
    }
    /* The publishing side learns of writer oid of the subscribing side's
     * back writers. */
    int announceBackWriter(uint32_t oid, const WriterAnnouncement &a)
    {
        return announce(pub->service, pub->worker, sub->guidOf(oid), a.p);
    }
    /* The subscribing side learns of reader oid of the publishing side's
     * back readers. */
    int announceBackReader(uint32_t oid, const ReaderAnnouncement &a)
    {
        return announce(sub->service, sub->worker, pub->guidOf(oid), a.p);
    }

    /* Both sides register the keyed test type and make its topic "K"
     * (topic 2 of either side). */
    void addKeyedTopics()
    {
        linkreader::addKeyedTopic(pub->participant, &pub->writerEnds.topics, pub->worker);
        ASSERT_FALSE(HasFatalFailure());
        linkreader::addKeyedTopic(sub->participant, &sub->readerEnds.topics, sub->worker);
    }
    /* A reader oid of the keyed topic (topic 2 of the subscribing side,
     * see addKeyedTopics) on a port of its own, for the test to complete
     * and make. */
    static SubscribingSide::LocalReader keyedReader(uint32_t oid)
    {
        SubscribingSide::LocalReader d;
        d.oid = oid;
        d.topic = 2;
        d.port = jixtest::allocateUdpPort();
        return d;
    }
    /* The handle of the subscribing side's reader and its queue, a
     * collator as the keyed topic's readers have. */
    void keyedReaderQueue(const REDAWeakReference &reader, PRESPsReader **handle,
                          PRESCstReaderCollator **queue)
    {
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) {
            *handle = &rw->reader;
            *queue = static_cast<PRESCstReaderCollator *>(rw->queue);
        });
    }
    /* Takes each sample that has arrived at the subscribing side's reader,
     * handing its data and information to each, until none is left. */
    template <class Each>
    void takeEachArrived(const REDAWeakReference &reader, Each each)
    {
        PRESPsReader *handle = nullptr;
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
        ASSERT_NE(nullptr, handle);
        for (;;) {
            psrq::Data d = {};
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            ASSERT_EQ(1, PRESPsReader_takeNextSample(handle, &count, &d, &info, sub->worker));
            if (count == 0) return;
            each(d, info);
        }
    }
    /* Makes the reliable pair (kWriter and kReader, topic "A") and the
     * best-effort pair (kBeWriter and kBeReader, topic "B"), each reader
     * on a port of its own (*readerPort, *beReaderPort, for its
     * announcement), and announces both writers to the subscribing side.
     * Pair: a test's pair of writer and reader references. */
    template <class Pair>
    void makePairsAnnouncingWriters(Pair *reliable, Pair *bestEffort, uint32_t *readerPort,
                                    uint32_t *beReaderPort)
    {
        reliable->writer = pub->makeWriter(kWriter, true, 0);
        bestEffort->writer = pub->makeWriter(kBeWriter, false, 1);
        SubscribingSide::LocalReader d;
        d.oid = kReader;
        d.port = jixtest::allocateUdpPort();
        reliable->reader = sub->makeReader(d);
        *readerPort = d.port;
        d.oid = kBeReader;
        d.reliable = false;
        d.topic = 1;
        d.port = jixtest::allocateUdpPort();
        bestEffort->reader = sub->makeReader(d);
        *beReaderPort = d.port;
        ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
        ASSERT_EQ(1,
                  announceWriter(kBeWriter, WriterAnnouncement("B", "U", false, pub->writerPort)));
    }
    /* Waits until each side holds count matches, then for both sides'
     * pending events. */
    void awaitMatches(size_t count)
    {
        ASSERT_TRUE(eventually(
            [&] { return pub->matches().size() == count && sub->matches().size() == count; }))
            << pub->matches().size() << " " << sub->matches().size();
        pub->settleEvents();
        sub->settleEvents();
    }

    /* The sequence numbers of the DATA submessages of writer in the
     * capture at path, as tshark prints them (in capture order). */
    static std::vector<std::string> dataNumbers(const std::string &path, uint32_t writer)
    {
        char filter[160];
        std::snprintf(filter, sizeof filter,
                      "-Y 'rtps.sm.id == 0x15 && rtps.sm.wrEntityId == 0x%08x' -T fields -e "
                      "rtps.sm.seqNumber",
                      static_cast<unsigned>(writer));
        std::vector<std::string> out;
        std::istringstream lines(tsharkRun(path, filter));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            for (std::string f; std::getline(fields, f, ',');) out.push_back(f);
        }
        return out;
    }

    /* Writes value through the write road of the publishing side's
     * writer. */
    void writeValue(const REDAWeakReference &writer, uint32_t value)
    {
        writeValueWith(writerHandle(writer), value, pub->worker);
    }
    /* Writes value through the write road of the subscribing side's back
     * writer. */
    void writeBackValue(const REDAWeakReference &writer, uint32_t value)
    {
        PRESPsWriter *handle = nullptr;
        sub->backWriters.withWriter(writer, [&](PRESPsServiceWriterRW *rw) { handle = &rw->writer; });
        writeValueWith(handle, value, sub->worker);
    }
    static void writeValueWith(PRESPsWriter *handle, uint32_t value, REDAWorker *worker)
    {
        ASSERT_NE(nullptr, handle);
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(handle, &reason, -1, nullptr, nullptr, &value,
                                                nullptr, worker))
            << "value " << value << " reason " << reason;
    }
    /* The handle of the publishing side's writer (it lives in its record). */
    PRESPsWriter *writerHandle(const REDAWeakReference &writer)
    {
        PRESPsWriter *handle = nullptr;
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) { handle = &rw->writer; });
        return handle;
    }
    /* Writes instance key of the keyed topic through the write road of
     * the publishing side's writer by. */
    void writeKey(const REDAWeakReference &by, int32_t key)
    {
        PRESPsWriter *w = writerHandle(by);
        ASSERT_NE(nullptr, w);
        jixtest::KeyedTestSample sample = {};
        sample.key = key;
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(w, &reason, -1, nullptr, nullptr, &sample, nullptr,
                                                pub->worker))
            << "key " << key << " reason " << reason;
    }
    /* One change of instance key of the keyed topic on the write road of
     * the publishing side's writer: 'w' writes, 'd' disposes, 'u'
     * unregisters. */
    void changeInstance(const REDAWeakReference &writer, char what, int32_t key)
    {
        jixtest::KeyedTestSample s = {};
        s.key = key;
        PRESPsWriter *w = writerHandle(writer);
        int32_t reason = 0;
        int ok = 0;
        if (what == 'w') {
            ok = PRESPsWriter_writeInternal(w, &reason, -1, nullptr, nullptr, &s, nullptr,
                                            pub->worker);
        } else if (what == 'd') {
            ok = PRESPsWriter_disposeInternal(w, &reason, nullptr, nullptr, &s, nullptr,
                                              pub->worker);
        } else {
            ok = PRESPsWriter_unregisterInstanceInternal(w, &reason, nullptr, &s, nullptr, nullptr,
                                                         pub->worker);
        }
        ASSERT_EQ(1, ok) << what << " key " << key << " reason " << reason;
    }

    /* The lines tshark prints for the submessages of the capture at path:
     * "id<TAB>writer entity<TAB>reader entity". */
    static std::string submessages(const std::string &path)
    {
        return tsharkRun(path, "-T fields -e rtps.sm.id -e rtps.sm.wrEntityId -e rtps.sm.rdEntityId");
    }

    /* A HEARTBEAT of the reliable writer to its reader, or to every
     * reader (piggybacked on DATA), and an ACKNACK of the reliable reader
     * to its writer, as tshark display filters. */
    static constexpr const char *kReliableHeartbeat =
        "rtps.sm.id == 0x07 && rtps.sm.wrEntityId == 0x80000003 && "
        "(rtps.sm.rdEntityId == 0x80000004 || rtps.sm.rdEntityId == 0x00000000)";
    static constexpr const char *kReliableAcknack =
        "rtps.sm.id == 0x06 && rtps.sm.wrEntityId == 0x80000003 && "
        "rtps.sm.rdEntityId == 0x80000004";

    /* Whether a packet of the capture at path matches the display filter. */
    static bool captureHas(const std::string &path, const char *filter)
    {
        return !tsharkRun(path, std::string("-Y '") + filter + "'").empty();
    }

    /* tshark finds neither a malformed packet nor an expert error. */
    static void expectCleanCapture(const std::string &path)
    {
        int status = -1;
        EXPECT_EQ("", tsharkRun(path, "-Y _ws.malformed", &status)) << path;
        EXPECT_EQ(0, status) << path;
        EXPECT_EQ("", tsharkRun(path, "-Y _ws.expert.severity==error", &status)) << path;
    }

    PublishingSide *pub = nullptr;
    SubscribingSide *sub = nullptr;
    bool pubServiceAdded = false;
    bool subServiceAdded = false;
    std::string pubPcap;
    std::string subPcap;
};

}  // namespace twoparticipants

#endif

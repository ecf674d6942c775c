/* Local writer and reader destruction between two participants in one
 * process: a matched reliable writer and reader destroyed on either side
 * take their matches and reliability channels with them, the
 * configuration listener hears of it, and the other side (told as
 * discovery tells it) drops its matches and its matched count. */
#include "presentation/CursorTestSupport.h"
#include "presentation/ContentFilteredTopic.h"
#include "presentation/ContentFilterType.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsReadCondition.h"
#include "presentation/Waitset.h"
#include "presentation/PsServiceAccessor.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceGroupChange.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/SecurityChannel.h"

#include "RecordCopierSupport.h"
#include "SecurityTestSupport.h"
#include "TwoParticipantFixture.h"
#include "WriterHistoryDriverTestSupport.h"
#include "datastruct/PoolDrainSupport.h"
#include "datastruct/WorkerAreaSupport.h"
#include "event/ActiveGenerator.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr uint32_t kDestroyedWriter = 0x80000203;
constexpr uint32_t kDestroyedReader = 0x80000204;

/* The configuration listener's record of deleted endpoints. */
struct DeletedRecorder {
    PRESLocalEndpointConfigListener listener = {};
    std::vector<MIGRtpsGuid> deleted;
    DeletedRecorder()
    {
        listener.onAfterLocalEndpointDeleted = [](PRESLocalEndpointConfigListener *l,
                                                  const MIGRtpsGuid *guid, int32_t,
                                                  REDAWorker *) {
            static_cast<DeletedRecorder *>(l->listenerData)->deleted.push_back(*guid);
        };
        listener.listenerData = this;
    }
};

/* The publishing side's writer property, as its own writers have it. */
struct WriterProperty : linkwriter::PsServiceLinkWriterFixture {
    using linkwriter::PsServiceLinkWriterFixture::writerPropertyOf;
};

/* The first group record of slot's table. */
template <typename RW>
RW *firstGroup(REDACursorPerWorker *slot, REDAWorker *worker)
{
    REDACursor *c = PRESTest_startCursor(slot, "g", worker);
    if (c == nullptr) return nullptr;
    RW *rw = nullptr;
    REDACursor_gotoTopFnc(c);
    if (REDACursor_gotoNextFnc(c)) {
        rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (rw != nullptr) REDACursor_finishReadWriteArea(c);
    }
    REDACursor_finish(c);
    return rw;
}

class TwoParticipantDestroy : public TwoParticipantFixture {
protected:
    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        linkEndpoints();
    }

    /* The writer and reader made, enabled, announced to each other and
     * matched. */
    void linkEndpoints()
    {
        ASSERT_TRUE(PRESPsService_setLocalEndpointConfigListener(pub->service,
                                                                 &pubDeleted.listener, pub->worker));
        ASSERT_TRUE(PRESPsService_setLocalEndpointConfigListener(sub->service,
                                                                 &subDeleted.listener, sub->worker));
        makeWriter();
        makeReader();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(1, announceWriter(kDestroyedWriter,
                                    WriterAnnouncement("A", "U", true, pub->writerPort)));
        ASSERT_EQ(1, announceReader(kDestroyedReader,
                                    ReaderAnnouncement("A", "T", true, readerPort)));
        ASSERT_TRUE(eventually([&] { return matched() && reliableChannels() == 1; }))
            << pub->matches().size() << " " << sub->matches().size();
    }

    void TearDown() override
    {
        /* what a failed test left */
        if (writer != nullptr) {
            PRESParticipant_destroyLocalEndpoint(pub->participant, nullptr, nullptr, writer,
                                                 pub->worker);
        }
        if (reader != nullptr) {
            PRESParticipant_destroyLocalEndpoint(sub->participant, nullptr, nullptr, reader,
                                                 sub->worker);
        }
        if (pub != nullptr) {
            PRESPsService_setLocalEndpointConfigListener(pub->service, nullptr, pub->worker);
        }
        if (sub != nullptr) {
            PRESPsService_setLocalEndpointConfigListener(sub->service, nullptr, sub->worker);
        }
        TwoParticipantFixture::TearDown();
    }

    void makeWriter()
    {
        auto *group = firstGroup<PRESPsServiceWriterGroupRW>(pub->service->writerGroupCursor[0],
                                                             pub->worker);
        ASSERT_NE(nullptr, group);
        PRESPsServiceWriterProperty p = WriterProperty::writerPropertyOf(true);
        keepAll(&p.history, &p.resourceLimits);
        PRESTopic *topic =
            PRESParticipant_lookupTopicOrLocalTopicWR(pub->participant, nullptr, "A", pub->worker);
        ASSERT_NE(nullptr, topic);
        int reason = 0;
        writer = PRESParticipant_createLocalEndpoint(
            pub->participant, &reason, nullptr, reinterpret_cast<PRESGroup *>(&group->group),
            topic, kDestroyedWriter, &p, nullptr, 0, pub->worker);
        ASSERT_NE(nullptr, writer);
        writerWR = reinterpret_cast<PRESPsWriter *>(writer)->selfWR;
        const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
        ASSERT_EQ(1, linkwriter::enableEndpoint(pub->service, 2,
                                                pub->service->writerGroupCursor[1],
                                                pub->service->writerCursor[1], group->group.selfWR,
                                                writerWR, presentation, pub->worker));
    }

    void makeReader()
    {
        auto *group = firstGroup<PRESPsServiceReaderGroupRW>(sub->service->readerGroupCursor[0],
                                                             sub->worker);
        ASSERT_NE(nullptr, group);
        readerPort = jixtest::allocateUdpPort();
        PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
        p.readerResourceLimits.maxRemoteWritersPerSample = 5;
        p.reliability.kind = PRES_RELIABILITY_RELIABLE;
        p.unicastLocators.locators.count = 1;
        p.unicastLocators.locators.locators[0] = linkwriter::socketLocator(readerPort);
        keepAll(&p.history, &p.resourceLimits);
        if (readerProperty != nullptr) {
            p.propertyList.length = 1;
            p.propertyList.maximum = 1;
            p.propertyList.entries = readerProperty;
        }
        PRESTopic *topic =
            PRESParticipant_lookupTopicOrLocalTopicWR(sub->participant, nullptr, "A", sub->worker);
        ASSERT_NE(nullptr, topic);
        int reason = 0;
        reader = PRESParticipant_createLocalEndpoint(
            sub->participant, &reason, nullptr, reinterpret_cast<PRESGroup *>(&group->group),
            topic, kDestroyedReader, &p, nullptr, 0, sub->worker);
        ASSERT_NE(nullptr, reader);
        readerWR = reinterpret_cast<PRESPsReader *>(reader)->selfWR;
        const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
        ASSERT_EQ(1, linkwriter::enableEndpoint(sub->service, 1,
                                                sub->service->readerGroupCursor[1],
                                                sub->service->readerCursor[1], group->group.selfWR,
                                                readerWR, presentation, sub->worker));
    }

    bool matched()
    {
        return pub->matches().size() == 1u && sub->matches().size() == 1u &&
               pub->matches()[0].rw.matchReported == 1 && sub->matches()[0].rw.matchReported == 1;
    }

    /* The reliable writer service's remote readers of the writer. */
    int reliableChannels()
    {
        int n = 0;
        for (const linkwriter::Match &m : pub->matches()) {
            if (m.key.localOid == kDestroyedWriter &&
                (m.rw.serviceMask & PRES_PS_SERVICE_MATCH_RELIABLE) != 0) {
                ++n;
            }
        }
        return n;
    }

    /* What discovery does on the other side when it hears of guid's end. */
    static int removeRemote(PRESPsService *other, const MIGRtpsGuid &guid, REDAWorker *worker)
    {
        int reason = 0;
        return PRESPsService_removeRemoteEndpoint(&other->base, &reason, &guid, worker);
    }

    /* Makes the reader again when a case destroyed it, announced to the
     * writer and matched. */
    void rematchReader()
    {
        if (reader != nullptr) return;
        makeReader();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(1,
                  announceReader(kDestroyedReader, ReaderAnnouncement("A", "T", true, readerPort)));
        ASSERT_TRUE(eventually([&] { return matched() && reliableChannels() == 1; }));
    }

    /* The writer writes a sample and the reader reads it (returning its
     * loan at once). */
    void writeAndReadOne()
    {
        uint32_t value = 41;
        int32_t writeReason = 0;
        ASSERT_EQ(1,
                  PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(writer), &writeReason,
                                             -1, nullptr, nullptr, &value, nullptr, pub->worker));
        auto *handle = reinterpret_cast<PRESPsReader *>(reader);
        ASSERT_TRUE(eventually([&] {
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t samplesRead = 0;
            int32_t infosRead = 0;
            int32_t r = 0;
            if (PRESPsReader_read(handle, &r, &samples, &samplesRead, &infos, &infosRead, -1,
                                  0xffff, 0xffff, 0xffff, sub->worker) != 1) {
                return false;
            }
            PRESPsReader_finish(handle, samples, samplesRead, infos, infosRead, 1, sub->worker);
            return samplesRead > 0;
        }));
    }

    /* Destroys side's endpoint *e, NULL once it is gone (OUT: *reason,
     * when asked, the destruction's reason). Returns: its result. */
    template <class Side>
    static int destroyOn(Side *side, PRESLocalEndpoint **e, int *reason = nullptr)
    {
        int ignored = 0;
        const int ok = PRESParticipant_destroyLocalEndpoint(
            side->participant, reason != nullptr ? reason : &ignored, nullptr, *e, side->worker);
        if (ok) *e = nullptr;
        return ok;
    }

    /* Destroys side's matched endpoint *e (NULL once it is gone), whose
     * deletion deleted records, and lets other hear of its end as
     * discovery tells it: side keeps no match and told deleted of e
     * alone, and other's matches go. Returns: false (the failure
     * reported, with log) when a step failed. */
    template <class Side, class Other>
    bool destroyMatched(Side *side, PRESLocalEndpoint **e, const DeletedRecorder &deleted,
                        Other *other, const LogCapture &log)
    {
        const MIGRtpsGuid guid = (*e)->guid;
        int reason = 0;
        if (!destroyOn(side, e, &reason)) {
            ADD_FAILURE() << "the endpoint's destruction failed: " << log.text();
            return false;
        }
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_EQ(0u, side->matches().size());
        if (deleted.deleted.size() != 1u) {
            ADD_FAILURE() << deleted.deleted.size() << " deletions told";
            return false;
        }
        EXPECT_EQ(0, std::memcmp(&guid, &deleted.deleted[0], sizeof guid));
        /* the other side hears of it as discovery tells it */
        if (!removeRemote(other->service, deleted.deleted[0], other->worker)) {
            ADD_FAILURE() << "the other side's removal failed: " << log.text();
            return false;
        }
        EXPECT_TRUE(eventually([&] { return other->matches().empty(); }));
        other->settleEvents();
        return true;
    }

    PRESLocalEndpoint *writer = nullptr;
    PRESLocalEndpoint *reader = nullptr;
    REDAWeakReference writerWR = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    uint32_t readerPort = 0;
    /* one property entry the next makeReader gives its reader, or NULL */
    PRESProperty *readerProperty = nullptr;
    DeletedRecorder pubDeleted;
    DeletedRecorder subDeleted;
};

TEST_F(TwoParticipantDestroy, AMatchedWriterGoesWithItsMatchesOnBothSides)
{
    LogCapture log;
    EXPECT_EQ(1, sub->subscriptionMatched(readerWR).currentCount);
    const int32_t matchesBefore = pub->service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH];
    ASSERT_TRUE(destroyMatched(pub, &writer, pubDeleted, sub, log));
    EXPECT_EQ(matchesBefore - 1, pub->service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_EQ(0, sub->subscriptionMatched(readerWR).currentCount);
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("!goto key")) << log.text();
    /* the reliability services' callbacks still found the writer */
    EXPECT_FALSE(log.contains("already destroyed")) << log.text();

    /* the reader then goes too, with nothing left to match */
    ASSERT_TRUE(destroyOn(sub, &reader)) << log.text();
    EXPECT_EQ(1u, subDeleted.deleted.size());
}

TEST_F(TwoParticipantDestroy, AMatchedReaderGoesWithItsMatchesOnBothSides)
{
    LogCapture log;
    EXPECT_EQ(1, pub->publicationMatched(writerWR).currentCount);
    ASSERT_TRUE(destroyMatched(sub, &reader, subDeleted, pub, log));
    EXPECT_EQ(0, sub->service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    EXPECT_EQ(0, pub->publicationMatched(writerWR).currentCount);
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    /* Until the writer's side hears of the removal its heartbeats still
     * come, and one arriving after the reader went is rightly told the
     * reader is gone; nothing else may be. */
    for (const std::string &line : log.lines()) {
        if (line.find("already destroyed") == std::string::npos) continue;
        EXPECT_NE(std::string::npos, line.find("pres psReader already destroyed")) << line;
    }

    ASSERT_TRUE(destroyOn(pub, &writer)) << log.text();
    EXPECT_EQ(1u, pubDeleted.deleted.size());
}

/* A matched writer's destruction that an allocation fails in, at any of
 * its steps, leaves the worker's areas as they were and the writer either
 * in place, still matched and then destroyed, or gone with its match, its
 * match count and the configuration listener told; each step makes and
 * matches the writer anew. */
TEST_F(TwoParticipantDestroy, AllocationFailureLeavesAMatchedWriterOrNothing)
{
    const int32_t matchesWith = pub->service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH];
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("destroy matched writer", 100000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        if (writer == nullptr) {
            makeWriter();
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(1, announceWriter(kDestroyedWriter,
                                        WriterAnnouncement("A", "U", true, pub->writerPort)));
            ASSERT_TRUE(eventually([&] { return matched() && reliableChannels() == 1; }))
                << "step " << sweep.step();
        }
        int ok = 0;
        int reason = 0;
        jixtest::AreaEntries held(pub->worker);
        {
            /* the events the destruction posts come from the pool's growth */
            auto *generator =
                reinterpret_cast<JIXEventActiveGenerator *>(pub->service->facade->eventGenerator);
            jixtest::PoolsDrained drained({generator->eventPool}, generator->mutex);
            LogCapture log;
            sweep.arm();
            ok = PRESParticipant_destroyLocalEndpoint(pub->participant, &reason, nullptr, writer,
                                                      pub->worker);
            if (sweep.disarm()) {
                EXPECT_EQ(1, ok) << log.text();
                writer = nullptr;
                break;
            }
        }
        ++failures;
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (!ok && pubDeleted.deleted.empty()) {
            /* still in place and matched: it goes */
            EXPECT_EQ(1u, pub->matches().size()) << "step " << sweep.step();
            LogCapture log;
            ASSERT_TRUE(PRESParticipant_destroyLocalEndpoint(pub->participant, &reason, nullptr,
                                                             writer, pub->worker))
                << "step " << sweep.step() << log.text();
        }
        writer = nullptr;
        EXPECT_EQ(0u, pub->matches().size()) << "step " << sweep.step();
        EXPECT_EQ(matchesWith - 1, pub->service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH])
            << "step " << sweep.step();
        ASSERT_EQ(1u, pubDeleted.deleted.size()) << "step " << sweep.step();
        ASSERT_TRUE(removeRemote(sub->service, pubDeleted.deleted[0], sub->worker));
        pubDeleted.deleted.clear();
        ASSERT_TRUE(eventually([&] { return sub->matches().empty(); })) << "step " << sweep.step();
    }
    EXPECT_GT(failures, 0);
    EXPECT_EQ(0u, pub->matches().size());
    EXPECT_EQ(matchesWith - 1, pub->service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_EQ(1u, pubDeleted.deleted.size());
}

/* A reader with samples on loan stays, still matched and reading,
 * until they come back. */
TEST_F(TwoParticipantDestroy, AReaderWithLoansStaysUntilTheyComeBack)
{
    uint32_t value = 41;
    int32_t writeReason = 0;
    ASSERT_EQ(1, PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(writer), &writeReason,
                                            -1, nullptr, nullptr, &value, nullptr, pub->worker));
    auto *handle = reinterpret_cast<PRESPsReader *>(reader);
    void **samples = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t sampleCount = 0;
    int32_t infoCount = 0;
    ASSERT_TRUE(eventually([&] {
        int32_t reason = 0;
        return PRESPsReader_read(handle, &reason, &samples, &sampleCount, &infos, &infoCount, -1,
                                 0xffff, 0xffff, 0xffff, sub->worker) == 1 &&
               sampleCount > 0;
    }));
    int reason = 0;
    {
        LogCapture log;
        EXPECT_FALSE(PRESParticipant_destroyLocalEndpoint(sub->participant, &reason, nullptr,
                                                          reader, sub->worker));
        EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
        EXPECT_TRUE(log.contains("!delete local reader")) << log.text();
    }
    EXPECT_EQ(1u, sub->matches().size());
    EXPECT_TRUE(subDeleted.deleted.empty());
    EXPECT_EQ(41u, static_cast<psrq::Data *>(samples[0])->a);
    PRESPsReader_finish(handle, samples, sampleCount, infos, infoCount, 1, sub->worker);
    LogCapture log;
    EXPECT_TRUE(PRESParticipant_destroyLocalEndpoint(sub->participant, &reason, nullptr, reader,
                                                     sub->worker))
        << log.text();
    reader = nullptr;
    EXPECT_EQ(0u, sub->matches().size());
    EXPECT_EQ(1u, subDeleted.deleted.size());
}

/* Injected samples carry no virtual sequence number, which a queue that
 * filters redundant samples would drop. */
PRESProperty kKeepInjected[1] = {
    {const_cast<char *>("dds.data_reader.state.filter_redundant_samples"), const_cast<char *>("0"),
     0}};

/* A sample lent from a topic query's queue keeps the reader: while the
 * query is attached that is the query's refusal; once the query is
 * deleted (its queue kept for the loan) it is a loan's refusal, and the
 * loan's return lets the reader go with nothing left behind. */
TEST_F(TwoParticipantDestroy, ALoanOfADeletedTopicQuerysQueueKeepsTheReaderAsALoan)
{
    int reason = 0;
    ASSERT_TRUE(destroyOn(sub, &reader));
    readerProperty = kKeepInjected;
    makeReader();
    ASSERT_FALSE(HasFatalFailure());
    auto *handle = reinterpret_cast<PRESPsReader *>(reader);
    struct Case {
        const char *name;
        bool deleteQueryFirst;
        int refusal;
        const char *message;
    } const cases[] = {
        {"the query attached", false, PRES_RETCODE_INCONSISTENT_STATE, "topic query attached"},
        {"the query deleted, its queue kept for the loan", true, PRES_RETCODE_PRECONDITION_NOT_MET,
         "outstanding loans"},
    };
    int32_t n = 0;
    for (const Case &k : cases) {
        ++n;
        const MIGRtpsGuid g = {sub->participantGuid.hostId, sub->participantGuid.appId,
                               sub->participantGuid.instanceId, 0x700u + static_cast<uint32_t>(n)};
        PRESTopicQuery *q = PRESPsReader_createTopicQuery(handle, &g, nullptr, sub->worker);
        ASSERT_NE(nullptr, q) << k.name;
        ASSERT_TRUE(PRESTopicQuery_enable(q, sub->worker)) << k.name;
        sub->withReader(readerWR, [&](PRESPsServiceReaderRW *) {
            const psrq::Data data = {40 + n, 7};
            const MIGRtpsGuid writers[2] = {pub->guidOf(kDestroyedWriter),
                                            pub->guidOf(kDestroyedWriter)};
            const JIXNtpTime now = PRESPsService_externalNow(sub->service);
            int available = 0;
            int32_t rejected = 0, why = 0;
            ASSERT_EQ(1, PRESPsReaderQueue_addSample(
                             static_cast<PRESPsReaderQueue *>(PRESTopicQuery_getQueue(q)),
                             &available, &rejected, &why, jixtest::copyPlainSampleIn<psrq::Data>, &data, nullptr, writers,
                             &now, 0, &now, &now, nullptr, nullptr, nullptr));
        });
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t sampleCount = 0, infoCount = 0, readReason = 0;
        ASSERT_TRUE(PRESPsReader_read(handle, &readReason, &samples, &sampleCount, &infos,
                                      &infoCount, -1, 0xffff, 0xffff, 0xffff, sub->worker));
        ASSERT_EQ(1, sampleCount) << k.name << ": the query's sample";
        int deleteReason = 0;
        if (k.deleteQueryFirst) {
            ASSERT_TRUE(PRESPsReader_deleteTopicQuery(handle, &deleteReason, q, sub->worker));
        }
        {
            /* the loans' refusal is a warning */
            ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFF};
            LogCapture log;
            reason = 0;
            EXPECT_FALSE(PRESParticipant_destroyLocalEndpoint(sub->participant, &reason, nullptr,
                                                              reader, sub->worker))
                << k.name;
            EXPECT_EQ(k.refusal, reason) << k.name;
            EXPECT_TRUE(log.contains(k.message)) << k.name << ": " << log.text();
        }
        EXPECT_EQ(40 + n, static_cast<psrq::Data *>(samples[0])->a)
            << k.name << ": the loan unchanged";
        PRESPsReader_finish(handle, samples, sampleCount, infos, infoCount, 1, sub->worker);
        if (!k.deleteQueryFirst) {
            ASSERT_TRUE(PRESPsReader_deleteTopicQuery(handle, &deleteReason, q, sub->worker));
        }
        sub->withReader(readerWR, [&](PRESPsServiceReaderRW *rw) {
            EXPECT_EQ(0, REDAInlineList_getSize(&rw->topicQueryQueues))
                << k.name << ": the queue went with the loan";
        });
    }
    LogCapture log;
    EXPECT_TRUE(PRESParticipant_destroyLocalEndpoint(sub->participant, &reason, nullptr, reader,
                                                     sub->worker))
        << log.text();
    reader = nullptr;
}

/* A writer or reader destroyed without ever being enabled was never
 * announced: the configuration listener (discovery, which would dispose
 * of an instance it never wrote) is not told, while the enabled, matched
 * writer destroyed next is, once. */
TEST_F(TwoParticipantDestroy, OnlyAnEnabledEndpointsDestructionIsTold)
{
    PRESPsServiceWriterProperty writerProperty = WriterProperty::writerPropertyOf(true);
    PRESPsServiceReaderProperty readerProperty = *PRESPsServiceReaderProperty_getDefault();
    auto createAndDestroy = [&](PRESParticipant *participant, PRESGroup *group, uint32_t oid,
                                const void *property, REDAWorker *worker) {
        PRESTopic *topic =
            PRESParticipant_lookupTopicOrLocalTopicWR(participant, nullptr, "A", worker);
        ASSERT_NE(nullptr, topic);
        int reason = 0;
        PRESLocalEndpoint *e = PRESParticipant_createLocalEndpoint(
            participant, &reason, nullptr, group, topic, oid, property, nullptr, 0, worker);
        ASSERT_NE(nullptr, e);
        LogCapture log;
        ASSERT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, nullptr, e, worker))
            << log.text();
    };
    auto *publisher =
        firstGroup<PRESPsServiceWriterGroupRW>(pub->service->writerGroupCursor[0], pub->worker);
    auto *subscriber =
        firstGroup<PRESPsServiceReaderGroupRW>(sub->service->readerGroupCursor[0], sub->worker);
    ASSERT_NE(nullptr, publisher);
    ASSERT_NE(nullptr, subscriber);
    createAndDestroy(pub->participant, reinterpret_cast<PRESGroup *>(&publisher->group), 0x80000303,
                     &writerProperty, pub->worker);
    createAndDestroy(sub->participant, reinterpret_cast<PRESGroup *>(&subscriber->group),
                     0x80000304, &readerProperty, sub->worker);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(pubDeleted.deleted.empty()) << pubDeleted.deleted.size();
    EXPECT_TRUE(subDeleted.deleted.empty()) << subDeleted.deleted.size();
    /* the matched pair is untouched */
    EXPECT_TRUE(matched());

    const MIGRtpsGuid writerGuid = writer->guid;
    ASSERT_TRUE(destroyOn(pub, &writer));
    ASSERT_EQ(1u, pubDeleted.deleted.size());
    EXPECT_EQ(0, std::memcmp(&writerGuid, &pubDeleted.deleted[0], sizeof writerGuid));
    EXPECT_TRUE(subDeleted.deleted.empty());
}

/* Destroying all endpoints of a group on either side takes the matched
 * writer or reader with its matches and reliability channel, as its own
 * destruction does, and the configuration listener hears of each; the
 * groups stay (these sides' groups are bare records, so the walk is
 * reached through the group slot rather than destroying all entities). */
TEST_F(TwoParticipantDestroy, AllEndpointsOfAGroupGoWithTheirMatchesOnEachSide)
{
    LogCapture log;
    int reason = 0;
    const MIGRtpsGuid writerGuid = writer->guid;
    auto *publisher = firstGroup<PRESPsServiceWriterGroupRW>(pub->service->writerGroupCursor[0],
                                                             pub->worker);
    auto *subscriber = firstGroup<PRESPsServiceReaderGroupRW>(sub->service->readerGroupCursor[0],
                                                              sub->worker);
    ASSERT_NE(nullptr, publisher);
    ASSERT_NE(nullptr, subscriber);
    ASSERT_TRUE(PRESPsService_destroyAllLocalEndpointsInGroup(
        &pub->service->base, &reason, reinterpret_cast<PRESGroup *>(&publisher->group),
        pub->worker))
        << log.text();
    writer = nullptr;
    EXPECT_EQ(0u, publisher->endpointCount);
    EXPECT_EQ(0u, pub->matches().size());
    ASSERT_EQ(1u, pubDeleted.deleted.size());
    EXPECT_EQ(0, std::memcmp(&writerGuid, &pubDeleted.deleted[0], sizeof writerGuid));
    ASSERT_TRUE(removeRemote(sub->service, pubDeleted.deleted[0], sub->worker));
    EXPECT_TRUE(eventually([&] { return sub->matches().empty(); }));

    ASSERT_TRUE(PRESPsService_destroyAllLocalEndpointsInGroup(
        &sub->service->base, &reason, reinterpret_cast<PRESGroup *>(&subscriber->group),
        sub->worker))
        << log.text();
    reader = nullptr;
    EXPECT_EQ(0u, subscriber->endpointCount);
    EXPECT_EQ(1u, subDeleted.deleted.size());
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("already destroyed")) << log.text();
}

/* What the participant listener of the next test did: the endpoints it
 * was called for, and the outcome of the one deletion it made. Written on
 * the event thread, read once the events have settled. */
struct DeletingListener {
    PRESParticipant *participant = nullptr;
    PRESLocalEndpoint *spare = nullptr; /* deleted on the first call */
    std::vector<const void *> called;
    int deleted = -1; /* the deletion's result; -1 before it */
    int reason = 0;

    void onMatched(const void *endpoint, REDAWorker *worker)
    {
        called.push_back(endpoint);
        if (deleted != -1) return;
        int r = 0;
        const int ok =
            PRESParticipant_destroyLocalEndpoint(participant, &r, nullptr, spare, worker);
        reason = r;
        __atomic_store_n(&deleted, ok, __ATOMIC_RELEASE);
    }
};

/* The participant's listener, set on either side, hears the matched
 * endpoint's pending match on the service's walk of every group, which
 * holds both group tables locked meanwhile, and deletes from inside the
 * callback a second endpoint of the same group (as an application that no
 * longer needs it). The deletion succeeds, the matched endpoint heard its
 * match once, and once the walk is over neither group table is left held
 * by the event thread, whose next lock of a group table would otherwise
 * wait for good. */
TEST_F(TwoParticipantDestroy, AParticipantListenerOnTheServiceWalkDeletesAnotherEndpoint)
{
    static DeletingListener *running = nullptr;
    auto *publisher =
        firstGroup<PRESPsServiceWriterGroupRW>(pub->service->writerGroupCursor[0], pub->worker);
    auto *subscriber =
        firstGroup<PRESPsServiceReaderGroupRW>(sub->service->readerGroupCursor[0], sub->worker);
    ASSERT_NE(nullptr, publisher);
    ASSERT_NE(nullptr, subscriber);
    struct Side {
        const char *name;
        PRESGroup *group;
        PRESParticipant *participant;
        PRESPsService *service;
        REDAWorker *worker;
        PRESLocalEndpoint *matched;
        uint32_t spareOid;
        bool writers;
    };
    const Side sides[] = {
        {"subscriber", reinterpret_cast<PRESGroup *>(&subscriber->group), sub->participant,
         sub->service, sub->worker, reader, 0x80000404, false},
        {"publisher", reinterpret_cast<PRESGroup *>(&publisher->group), pub->participant,
         pub->service, pub->worker, writer, 0x80000403, true},
    };
    PRESPsServiceWriterProperty writerProperty = WriterProperty::writerPropertyOf(true);
    PRESPsServiceReaderProperty readerProperty = *PRESPsServiceReaderProperty_getDefault();
    for (const Side &side : sides) {
        SCOPED_TRACE(side.name);
        LogCapture log;
        PRESTopic *topic =
            PRESParticipant_lookupTopicOrLocalTopicWR(side.participant, nullptr, "A", side.worker);
        ASSERT_NE(nullptr, topic);
        DeletingListener d;
        d.participant = side.participant;
        int reason = 0;
        d.spare = PRESParticipant_createLocalEndpoint(
            side.participant, &reason, nullptr, side.group, topic, side.spareOid,
            side.writers ? static_cast<const void *>(&writerProperty) : &readerProperty, nullptr, 0,
            side.worker);
        ASSERT_NE(nullptr, d.spare);
        auto endpoints = [&] {
            return side.writers ? pub->recordCount(side.service->writerCursor[0])
                                : sub->recordCount(side.service->readerCursor[0]);
        };
        ASSERT_EQ(2, endpoints());
        running = &d;
        PRESPsServiceListener listener = {};
        listener.readerSection.readerListener.onSubscriptionMatched =
            [](PRESPsReaderListener *, PRESPsReader *r, const PRESMatchStatus *, REDAWorker *w) {
                running->onMatched(r, w);
            };
        listener.writerSection.onPublicationMatched = [](PRESPsWriterListener *, PRESPsWriter *wr,
                                                         const PRESMatchStatus *, REDAWorker *w) {
            running->onMatched(wr, w);
        };
        ASSERT_TRUE(PRESPsService_setServiceListener(
            side.service, &listener,
            side.writers ? PRES_STATUS_PUBLICATION_MATCHED : PRES_STATUS_SUBSCRIPTION_MATCHED));
        EXPECT_TRUE(
            eventually([&] { return __atomic_load_n(&d.deleted, __ATOMIC_ACQUIRE) != -1; }));
        if (side.writers) {
            pub->settleEvents();
        } else {
            sub->settleEvents();
        }
        /* (a group table the event thread kept would also hold the
         * teardown: these checks report it first) */
        for (REDACursorPerWorker *groups :
             {side.service->readerGroupCursor[0], side.service->writerGroupCursor[0]}) {
            REDACursor *c = PRESTest_startCursor(groups, "group", side.worker);
            ASSERT_NE(nullptr, c);
            REDAExclusiveArea *area = c->table->exclusiveArea;
            REDACursor_finish(c);
            EXPECT_EQ(nullptr, __atomic_load_n(&area->owner, __ATOMIC_ACQUIRE))
                << "a group table left locked";
        }
        ASSERT_FALSE(HasFailure()) << log.text();
        ASSERT_TRUE(PRESPsService_setServiceListener(side.service, nullptr, 0));
        running = nullptr;
        EXPECT_EQ(1, d.deleted) << log.text();
        EXPECT_EQ(PRES_RETCODE_OK, d.reason);
        EXPECT_EQ(1, endpoints());
        ASSERT_EQ(1u, d.called.size());
        EXPECT_EQ(static_cast<const void *>(side.matched), d.called[0]);
        PRESMatchStatus m = {};
        if (side.writers) {
            ASSERT_EQ(1, PRESPsWriter_getPublicationMatchStatus(
                             reinterpret_cast<PRESPsWriter *>(side.matched), &m, 0, side.worker));
        } else {
            ASSERT_EQ(1, PRESPsReader_getSubscriptionMatchStatus(
                             reinterpret_cast<PRESPsReader *>(side.matched), &m, 0, side.worker));
        }
        EXPECT_EQ(1, m.currentCount);
        EXPECT_EQ(0, m.totalCountChange) << "the match is still pending";
        EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    }
    EXPECT_TRUE(matched());
}

/* A subscriber listener for data on readers that drops a second reader
 * of its subscriber when it is called (an application that no longer
 * needs it). Written on whichever thread calls it. */
struct DroppingSubscriberListener {
    PRESPsReaderGroupListener base = {};
    PRESParticipant *participant = nullptr;
    PRESLocalEndpoint *spare = nullptr;
    int calls = 0;

    static DroppingSubscriberListener *running;
    DroppingSubscriberListener()
    {
        base.onDataOnReaders = [](PRESPsReaderGroupListener *, PRESPsReaderGroup *,
                                  REDAWorker *worker) {
            DroppingSubscriberListener *self = running;
            if (self == nullptr || self->calls++ > 0) return;
            PRESParticipant_destroyLocalEndpoint(self->participant, nullptr, nullptr, self->spare,
                                                 worker);
        };
    }
};
DroppingSubscriberListener *DroppingSubscriberListener::running = nullptr;

/* A reader whose instance is alive, from a sample read and given back,
 * is destroyed alone or with all of its subscriber's readers, beside a
 * second reader of that subscriber, whose listener for data on readers
 * drops that second reader when called. The destruction removes the
 * reader's matches, so its instance loses its writer, but a reader being
 * destroyed is told nothing of it: the listener is not called from
 * inside the destruction (where its deletion started the destruction's
 * endpoint cursor again, so the reader's record stayed behind a
 * destruction reported done and the reader table was left locked). The
 * destroyed readers go, the other stays, and the destruction leaves no
 * area entered. */
TEST_F(TwoParticipantDestroy, AReaderLosingItsWritersToItsDestructionCallsNoSubscriberListener)
{
    auto *subscriber =
        firstGroup<PRESPsServiceReaderGroupRW>(sub->service->readerGroupCursor[0], sub->worker);
    ASSERT_NE(nullptr, subscriber);
    PRESGroup *group = reinterpret_cast<PRESGroup *>(&subscriber->group);
    PRESTopic *topic =
        PRESParticipant_lookupTopicOrLocalTopicWR(sub->participant, nullptr, "A", sub->worker);
    ASSERT_NE(nullptr, topic);
    const PRESPsServiceReaderProperty spareProperty = *PRESPsServiceReaderProperty_getDefault();
    const struct {
        const char *name;
        bool wholeGroup;
        int readersLeft;
    } cases[] = {{"the reader alone", false, 1}, {"all of the subscriber's", true, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ASSERT_NO_FATAL_FAILURE(rematchReader());
        DroppingSubscriberListener l;
        l.participant = sub->participant;
        int reason = 0;
        l.spare = PRESParticipant_createLocalEndpoint(sub->participant, &reason, nullptr, group,
                                                      topic, 0x80000404, &spareProperty, nullptr, 0,
                                                      sub->worker);
        ASSERT_NE(nullptr, l.spare);
        ASSERT_NO_FATAL_FAILURE(writeAndReadOne());
        sub->settleEvents();
        ASSERT_EQ(1, PRESPsService_setGroupListener(&sub->service->base, &reason, group, &l.base,
                                                    PRES_STATUS_DATA_ON_READERS, sub->worker));
        sub->settleEvents();
        DroppingSubscriberListener::running = &l;
        jixtest::AreaEntries held(sub->worker);
        EXPECT_EQ(1, c.wholeGroup ? PRESPsService_destroyAllLocalEndpointsInGroup(
                                        &sub->service->base, &reason, group, sub->worker)
                                  : PRESParticipant_destroyLocalEndpoint(
                                        sub->participant, &reason, nullptr, reader, sub->worker))
            << log.text();
        DroppingSubscriberListener::running = nullptr;
        reader = nullptr;
        /* (a table left locked would hold what follows: checked first) */
        ASSERT_TRUE(held.unchanged()) << "areas left entered: " << held.now();
        ASSERT_EQ(1, PRESPsService_setGroupListener(&sub->service->base, &reason, group, nullptr, 0,
                                                    sub->worker));
        EXPECT_EQ(0, l.calls);
        EXPECT_EQ(c.readersLeft, sub->recordCount(sub->service->readerCursor[0]));
        if (c.readersLeft > 0) {
            EXPECT_TRUE(PRESParticipant_destroyLocalEndpoint(sub->participant, &reason, nullptr,
                                                             l.spare, sub->worker))
                << log.text();
        }
        EXPECT_EQ(0, sub->recordCount(sub->service->readerCursor[0]));
        EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
        EXPECT_FALSE(log.contains("already destroyed")) << log.text();
    }
}

/* An application thread that reads the reader on loan when asked, and
 * the outcome: the service's deleted-pair listener asks it from inside a
 * destruction's match removal, while the reader's record is closed, and
 * waits until it has read. */
struct ReadingThread {
    std::mutex mutex;
    std::condition_variable changed;
    PRESPsReader *reader = nullptr;
    bool asked = false;
    bool done = false;
    bool quit = false;
    int readResult = -1;
    int32_t sampleCount = 0;

    static ReadingThread *running;

    /* The deleted-pair listener: asks for the read and waits for it. */
    static void onDeletedPair(void *, const MIGRtpsGuid *, const MIGRtpsGuid *, REDAWorker *)
    {
        ReadingThread *self = running;
        if (self == nullptr) return;
        std::unique_lock<std::mutex> lock(self->mutex);
        self->asked = true;
        self->changed.notify_all();
        self->changed.wait_for(lock, jixtest::scaled(std::chrono::seconds(5)),
                               [&] { return self->done; });
    }

    void run(REDAWorker *worker)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return asked || quit; });
        if (quit) return;
        lock.unlock();
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0;
        int32_t infoCount = 0;
        int32_t reason = 0;
        const int ok = PRESPsReader_read(reader, &reason, &samples, &count, &infos, &infoCount, -1,
                                         0xffff, 0xffff, 0xffff, worker);
        lock.lock();
        readResult = ok;
        sampleCount = count;
        done = true;
        changed.notify_all();
    }
};
ReadingThread *ReadingThread::running = nullptr;

/* A reader holding a sample no loan holds is destroyed, alone or with
 * all of its subscriber's readers, while another application thread
 * reads it on loan: the read comes once the destruction looked at the
 * loans and closed the reader's record to remove its matches. It lends
 * nothing (where it lent the sample, and the destruction went on to
 * delete the queue under the loan), and the destruction succeeds. */
TEST_F(TwoParticipantDestroy, AReadDuringTheDestructionLendsNothing)
{
    auto *subscriber =
        firstGroup<PRESPsServiceReaderGroupRW>(sub->service->readerGroupCursor[0], sub->worker);
    ASSERT_NE(nullptr, subscriber);
    PRESPsServiceStatusListener statusListener = {};
    statusListener.onDeletedMatchingPair = ReadingThread::onDeletedPair;
    ASSERT_TRUE(PRESPsService_setStatusListener(sub->service, &statusListener, sub->worker));
    for (const bool wholeGroup : {false, true}) {
        SCOPED_TRACE(wholeGroup ? "all of the subscriber's" : "the reader alone");
        LogCapture log;
        ASSERT_NO_FATAL_FAILURE(rematchReader());
        ASSERT_NO_FATAL_FAILURE(writeAndReadOne());
        auto *handle = reinterpret_cast<PRESPsReader *>(reader);
        ReadingThread reading;
        reading.reader = handle;
        std::thread other([&] {
            REDAWorker *w = sub->newWorker("reading application thread");
            reading.run(w);
            sub->destroyWorker(w);
        });
        ReadingThread::running = &reading;
        int reason = 0;
        const int destroyed =
            wholeGroup ? PRESPsService_destroyAllLocalEndpointsInGroup(
                             &sub->service->base, &reason,
                             reinterpret_cast<PRESGroup *>(&subscriber->group), sub->worker)
                       : PRESParticipant_destroyLocalEndpoint(sub->participant, &reason, nullptr,
                                                              reader, sub->worker);
        ReadingThread::running = nullptr;
        {
            std::lock_guard<std::mutex> lock(reading.mutex);
            reading.quit = true;
            reading.changed.notify_all();
        }
        other.join();
        EXPECT_EQ(1, destroyed) << log.text();
        if (destroyed) reader = nullptr;
        EXPECT_TRUE(reading.done) << "the read was not asked for";
        EXPECT_EQ(0, reading.readResult);
        EXPECT_EQ(0, reading.sampleCount) << "samples lent from a reader being destroyed";
        EXPECT_EQ(0, sub->recordCount(sub->service->readerCursor[0]));
    }
    ASSERT_TRUE(PRESPsService_setStatusListener(sub->service, nullptr, sub->worker));
}

/* ------------------------------------------------------------------------
 * Authentication on: tokens parked through the builtin channel */

/* The token channel of the subscribing side: parked messages are heap
 * copies of the sample's text behind the message header. */
struct ParkingChannel {
    PRESPsServiceTokenChannel base;
    int live = 0;
    /* called as a message comes back, before it goes; empty: nothing */
    std::function<void()> onReturn;
};
void *copyParked(PRESPsServiceTokenChannel *c, int32_t, const void *sample, REDAWorker *)
{
    ++reinterpret_cast<ParkingChannel *>(c)->live;
    return new std::string(static_cast<const char *>(sample) +
                           sizeof(PRESParticipantGenericMessage));
}
int returnParked(PRESPsServiceTokenChannel *c, void *sample, REDAWorker *)
{
    auto *channel = reinterpret_cast<ParkingChannel *>(c);
    if (channel->onReturn) channel->onReturn();
    --channel->live;
    delete static_cast<std::string *>(sample);
    return 1;
}
/* The message form of a received sample: its header as is. */
int genericMessageOf(void *, void **out, const void *sample)
{
    std::memcpy(*out, sample, sizeof(PRESParticipantGenericMessage));
    return 1;
}

/* An access control that lets every remote endpoint in. */
PRESPsServiceRemoteEndpointAccess allowEveryRemoteEndpoint = {
    [](PRESPsServiceRemoteEndpointAccess *, PRESParticipant *, const MIGRtpsGuid *, const void *,
       REDAWorker *) { return 1; }};

class TwoParticipantDestroyAuthenticated : public TwoParticipantDestroy {
protected:
    void SetUp() override
    {
        subscriberAuthentication = true; /* the pending tables */
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        /* The publishing participant is no authenticated peer of the
         * subscribing one (there are no security plug-ins), so the
         * subscribing side's access control would refuse its writer: here
         * it lets every remote endpoint in. Linking itself runs with
         * authentication on: without plug-ins the match's security step
         * lets the pair through. */
        sub->service->remoteEndpointAccess = &allowEveryRemoteEndpoint;
        linkEndpoints();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(nullptr, sub->service->readerWriterPendingCursor);
        channel.base = {copyParked, returnParked, nullptr};
        sub->service->tokenChannel = &channel.base;
        forwarder.transformSampleToPres = genericMessageOf;
        sub->service->builtinChannelForwarder = &forwarder;
    }
    void TearDown() override
    {
        if (sub != nullptr && sub->service != nullptr) {
            sub->service->builtinChannelForwarder = nullptr;
        }
        TwoParticipantDestroy::TearDown();
        EXPECT_EQ(0, channel.live) << "every parked message given back";
    }
    /* The publishing participant's writer objectId sends the reader its
     * crypto tokens over the builtin channel before any match of theirs:
     * the dispatch parks them. */
    void deliverTokens(uint32_t objectId, const char *text)
    {
        ASSERT_EQ(1, dispatchTokens(objectId, text, reader->guid, sub->worker));
    }
    /* deliverTokens to the endpoint to (which may be gone), on worker's
     * thread. Returns: the dispatch's answer. */
    int dispatchTokens(uint32_t objectId, const char *text, const MIGRtpsGuid &to,
                       REDAWorker *worker)
    {
        const MIGRtpsGuid from = pub->guidOf(objectId);
        PRESParticipantGenericMessage m = {};
        m.messageIdentity.sourceGuid = pub->guidOf(0xff0202c3u);
        m.sourceEndpointGuid = from;
        m.destinationEndpointGuid = to;
        char sample[sizeof m + 16] = {};
        std::memcpy(sample, &m, sizeof m);
        std::snprintf(sample + sizeof m, 16, "%s", text);
        const PRESLoanedSampleInfo info =
            SecurityTestSupport_infoFrom(m.messageIdentity.sourceGuid);
        int reason = 0;
        /* the service's slot, as the participant's walk calls it (this
         * side's service is not in its participant's list) */
        return PRESPsService_dispatchBuiltinChannelSample(
            &sub->service->base, &reason, "[ParticipantGenericMessage]",
            PRES_SECURITY_SERVICE_WRITER_CRYPTO, 0, sample, &info, worker);
    }
    int parked() { return sub->recordCount(sub->service->readerWriterPendingCursor); }

    ParkingChannel channel;
    PRESPsServiceBuiltinChannelForwarder forwarder = {};
};

/* The matched reader's tokens from writers not yet discovered, parked
 * by the dispatch, go back to the channel when its subscriber's
 * endpoints are all destroyed, with the reader and its match. */
TEST_F(TwoParticipantDestroyAuthenticated, ParkedMatchesGoWithAllOfTheSubscribersReaders)
{
    {
        ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFF};
        LogCapture log;
        deliverTokens(0x80000302, "first");
        deliverTokens(0x80000402, "second");
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(log.contains("remote endpoint not discovered yet.")) << log.text();
    }
    ASSERT_EQ(2, parked());
    ASSERT_EQ(2, channel.live);
    auto *subscriber =
        firstGroup<PRESPsServiceReaderGroupRW>(sub->service->readerGroupCursor[0], sub->worker);
    ASSERT_NE(nullptr, subscriber);
    LogCapture log;
    int reason = 0;
    ASSERT_TRUE(PRESPsService_destroyAllLocalEndpointsInGroup(
        &sub->service->base, &reason, reinterpret_cast<PRESGroup *>(&subscriber->group),
        sub->worker))
        << log.text();
    reader = nullptr;
    EXPECT_EQ(0, parked());
    EXPECT_EQ(0, channel.live) << "parked messages back to the channel";
    EXPECT_EQ(0u, sub->matches().size());
    EXPECT_EQ(1u, subDeleted.deleted.size());
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* Tokens that come for the reader while it is destroyed, after its
 * parked matches went and before its record does (the service's area is
 * left between the two), go with it as well: they would otherwise stay
 * parked for an endpoint that is gone, holding a message of the channel
 * until their remote endpoint went, and a reader made later with the
 * same object id would take them for its own. Another thread delivers
 * tokens for the reader again and again while it is destroyed; the
 * window is narrow, so the reader is made and destroyed round after
 * round. */
TEST_F(TwoParticipantDestroyAuthenticated, TokensParkedWhileTheReaderIsDestroyedGoWithIt)
{
    REDAWorker *late = sub->newWorker("late tokens");
    ASSERT_NE(nullptr, late);
    constexpr int ROUNDS = 400;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        if (reader == nullptr) {
            makeReader();
            ASSERT_FALSE(HasFatalFailure());
        }
        deliverTokens(0x80000302, "first");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(1, parked());
        const MIGRtpsGuid to = reader->guid; /* the handle goes with the reader */
        std::atomic<bool> destroyed{false};
        std::atomic<int> deliveries{0};
        std::atomic<int> refused{0};
        std::thread lateThread([&] {
            while (!destroyed.load()) {
                if (dispatchTokens(0x80000402, "late", to, late) != 1) ++refused;
                ++deliveries;
            }
        });
        while (deliveries.load() == 0) std::this_thread::yield();
        int reason = 0;
        LogCapture log;
        const int done = PRESParticipant_destroyLocalEndpoint(sub->participant, &reason, nullptr,
                                                              reader, sub->worker);
        destroyed = true;
        lateThread.join();
        ASSERT_EQ(1, done) << log.text();
        reader = nullptr;
        EXPECT_EQ(0, refused.load());
        ASSERT_EQ(0, parked()) << "tokens parked for the destroyed reader";
        ASSERT_EQ(0, channel.live) << "parked messages back to the channel";
    }
    sub->destroyWorker(late);
}

/* The reader's parked matches go first, before any lock, whatever the
 * destruction then answers: refused for a read condition (the reader
 * still matched and reading) or for loaned samples, or destroyed with
 * its counts back and a new reader admitted in its place. */
TEST_F(TwoParticipantDestroyAuthenticated, ParkedMatchesGoEvenWhenTheDestructionFails)
{
    struct Case {
        const char *name;
        int refusal; /* 0: the destruction succeeds */
    } const cases[] = {
        {"a read condition", PRES_RETCODE_INCONSISTENT_STATE},
        {"loaned samples", PRES_RETCODE_PRECONDITION_NOT_MET},
        {"nothing in the way", 0},
    };
    auto *handle = reinterpret_cast<PRESPsReader *>(reader);
    PRESTopic *topic =
        PRESParticipant_lookupTopicOrLocalTopicWR(sub->participant, nullptr, "A", sub->worker);
    ASSERT_NE(nullptr, topic);
    const auto *topicRW = reinterpret_cast<const PRESLocalTopicRW *>(
        reinterpret_cast<const char *>(topic) - offsetof(PRESLocalTopicRW, topicRecord));
    const int32_t topicBefore = topicRW->localEndpointCount;
    const int32_t usersBefore = sub->service->count[PRES_PS_SERVICE_COUNT_USER_READER];
    uint32_t value = 40;
    for (const Case &k : cases) {
        {
            ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFF};
            LogCapture log;
            deliverTokens(0x80000302, "first");
            deliverTokens(0x80000402, "second");
            ASSERT_FALSE(HasFatalFailure()) << k.name;
            EXPECT_TRUE(log.contains("remote endpoint not discovered yet.")) << log.text();
        }
        ASSERT_EQ(2, parked()) << k.name;
        ASSERT_EQ(2, channel.live) << k.name;
        PRESReadCondition *condition = nullptr;
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t sampleCount = 0;
        int32_t infoCount = 0;
        if (k.refusal == PRES_RETCODE_INCONSISTENT_STATE) {
            condition =
                PRESPsReader_createReadCondition(handle, 0xffff, 0xffff, 0xffff, 0xffff, sub->worker);
            ASSERT_NE(nullptr, condition) << k.name;
        } else if (k.refusal == PRES_RETCODE_PRECONDITION_NOT_MET) {
            ++value;
            int32_t writeReason = 0;
            ASSERT_EQ(1, PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(writer),
                                                    &writeReason, -1, nullptr, nullptr, &value,
                                                    nullptr, pub->worker));
            ASSERT_TRUE(eventually([&] {
                int32_t reason = 0;
                return PRESPsReader_read(handle, &reason, &samples, &sampleCount, &infos,
                                         &infoCount, -1, 0xffff, 0xffff, 0xffff,
                                         sub->worker) == 1 &&
                       sampleCount > 0;
            })) << k.name;
        }
        int reason = 0;
        LogCapture log;
        const int destroyed = PRESParticipant_destroyLocalEndpoint(sub->participant, &reason,
                                                                   nullptr, reader, sub->worker);
        EXPECT_EQ(0, parked()) << k.name;
        EXPECT_EQ(0, channel.live) << k.name << ": parked messages back to the channel";
        if (k.refusal != 0) {
            EXPECT_EQ(0, destroyed) << k.name;
            EXPECT_EQ(k.refusal, reason) << k.name;
            /* the reader stays fully working */
            EXPECT_EQ(1u, sub->matches().size()) << k.name;
            EXPECT_EQ(1, sub->subscriptionMatched(readerWR).currentCount) << k.name;
            EXPECT_TRUE(subDeleted.deleted.empty()) << k.name;
            if (condition != nullptr) {
                EXPECT_EQ(condition, PRESPsReader_getFirstReadCondition(handle, sub->worker));
                EXPECT_EQ(PRES_RETCODE_OK,
                          PRESPsReader_deleteReadCondition(handle, condition, sub->worker));
            }
            if (samples != nullptr) {
                EXPECT_EQ(value, static_cast<psrq::Data *>(samples[0])->a) << k.name;
                PRESPsReader_finish(handle, samples, sampleCount, infos, infoCount, 1,
                                    sub->worker);
            }
            continue;
        }
        ASSERT_EQ(1, destroyed) << k.name << ": " << log.text();
        reader = nullptr;
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_EQ(0u, sub->matches().size());
        EXPECT_EQ(1u, subDeleted.deleted.size());
        EXPECT_EQ(usersBefore - 1, sub->service->count[PRES_PS_SERVICE_COUNT_USER_READER]);
        EXPECT_EQ(topicBefore - 1, topicRW->localEndpointCount);
        EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    }
    /* a new reader is admitted in its place, and matches again */
    makeReader();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(usersBefore, sub->service->count[PRES_PS_SERVICE_COUNT_USER_READER]);
    EXPECT_EQ(topicBefore, topicRW->localEndpointCount);
    EXPECT_TRUE(eventually([&] { return sub->matches().size() == 1u; }));
}

}  // namespace

namespace {

/* An index of the reader's samples by the parity of their source time. */
int byParity(const PRESLoanedSampleInfo *left, const PRESLoanedSampleInfo *right)
{
    return (left->sourceTimestampSec & 1) - (right->sourceTimestampSec & 1);
}

}  // namespace

/* A reader's index conditions live in its queue. While one is there the
 * reader's destruction is refused as with read conditions, the reader and
 * the condition (in its wait set) left in place; deleted, the reader
 * goes. The destruction of all of a subscriber's readers deletes them
 * first, each out of its wait set. Before, the reader went with its
 * queue, which freed its index conditions still in their wait sets: the
 * wait set's next look read freed memory. */
TEST_F(TwoParticipantDestroy, AReaderGoesOnlyWithoutItsIndexConditions)
{
    auto *handle = reinterpret_cast<PRESPsReader *>(reader);
    ASSERT_EQ(1, PRESPsReader_createIndex(handle, "parity", byParity, sub->worker));
    PRESLoanedSampleInfo key;
    std::memset(&key, 0, sizeof key);
    PRESReaderQueueIndexCondition *first =
        PRESPsReader_createIndexCondition(handle, "parity", &key, -1, -1, -1, sub->worker);
    ASSERT_NE(nullptr, first);
    REDAExclusiveArea *area = REDADatabase_createExclusiveArea(sub->database, 70, sub->worker);
    ASSERT_NE(nullptr, area);
    PRESWaitSet *ws = PRESWaitSet_new(area, sub->worker);
    ASSERT_NE(nullptr, ws);
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, &first->base, sub->worker));
    const auto attachments = [&] {
        const int n = PRESWaitSet_start_conditions_iterator(ws, 0, sub->worker);
        PRESWaitSet_end_conditions_iterator(ws, sub->worker);
        return n;
    };
    int reason = 0;
    {
        LogCapture log;
        EXPECT_FALSE(PRESParticipant_destroyLocalEndpoint(sub->participant, &reason, nullptr,
                                                          reader, sub->worker));
        EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE, reason);
        EXPECT_TRUE(log.contains("!delete read conditions attached")) << log.text();
    }
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, handle->state);
    EXPECT_EQ(1u, sub->matches().size());
    EXPECT_TRUE(subDeleted.deleted.empty());
    EXPECT_EQ(1, attachments());
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteIndexCondition(handle, first, sub->worker));
    EXPECT_EQ(0, attachments());

    /* two conditions, of two indexes: the subscriber's destruction of all
     * its readers deletes both, out of the wait set */
    ASSERT_EQ(1, PRESPsReader_createIndex(handle, "parity too", byParity, sub->worker));
    PRESReaderQueueIndexCondition *a =
        PRESPsReader_createIndexCondition(handle, "parity", &key, -1, -1, -1, sub->worker);
    PRESReaderQueueIndexCondition *b =
        PRESPsReader_createIndexCondition(handle, "parity too", &key, -1, -1, -1, sub->worker);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, &a->base, sub->worker));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, &b->base, sub->worker));
    EXPECT_EQ(2, attachments());
    auto *subscriber =
        firstGroup<PRESPsServiceReaderGroupRW>(sub->service->readerGroupCursor[0], sub->worker);
    ASSERT_NE(nullptr, subscriber);
    {
        LogCapture log;
        ASSERT_TRUE(PRESPsService_destroyAllLocalEndpointsInGroup(
            &sub->service->base, &reason, reinterpret_cast<PRESGroup *>(&subscriber->group),
            sub->worker))
            << log.text();
    }
    reader = nullptr;
    EXPECT_EQ(0u, subscriber->endpointCount);
    EXPECT_EQ(1u, subDeleted.deleted.size());
    EXPECT_EQ(0, attachments());
    EXPECT_EQ(1, PRESWaitSet_delete(ws, sub->worker));
    REDADatabase_destroyExclusiveArea(sub->database, area, sub->worker);
}

/* Removing the matches of remote readers that went away, on a real
 * participant and service whose writers are registered with the real
 * reliable and best-effort writer services of a facade over UDPv4 on
 * 127.0.0.1 (the linking tests' fixture). A remote reader's locator is a
 * UDP socket of the test: once its match is removed, the writer service
 * no longer talks to it. The reader-side half (local readers matched with
 * remote writers) has no linking on this branch yet, so only the writer
 * side is exercised here. */
#include "PsServiceLinkWriterFixture.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace linkwriter;

struct DeletedPairs {
    std::mutex mutex;
    std::vector<std::pair<MIGRtpsGuid, MIGRtpsGuid>> pairs;
};

void onDeletedPair(void *param, const MIGRtpsGuid *local, const MIGRtpsGuid *remote, REDAWorker *)
{
    auto *d = static_cast<DeletedPairs *>(param);
    std::lock_guard<std::mutex> lock(d->mutex);
    d->pairs.emplace_back(*local, *remote);
}

class PsServiceMatchRemoveTest : public PsServiceLinkWriterFixture {
protected:
    void SetUp() override
    {
        PsServiceLinkWriterFixture::SetUp();
        service->statusListener.param = &deleted;
        service->statusListener.onDeletedMatchingPair = onDeletedPair;
    }

    /* Runs the remove-remote event of reader oid as the event thread does. */
    int runRemoveEvent(uint32_t oid)
    {
        alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        PRESPsServiceRemoveRemoteEventStorage e = {};
        e.guid = guidOf(oid);
        e.objectId = oid & 0xffu;
        std::memcpy(storage, &e, sizeof e);
        JIXNtpTime t = {0, 0}, s = {0, 0};
        const JIXNtpTime now = {100, 0}, zero = {0, 0};
        return PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent(
            &service->eventListeners.removeRemoteEndpointInMatchingTable.listener, &t, &s, &now,
            &zero, &zero, storage, worker);
    }

    /* A remote reader as the assertion leaves it: counted, holding one
     * reference on the topic/type pair it announced. */
    REDAWeakReference addAssertedReader(const RemoteReader &d)
    {
        REDAWeakReference pair = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(PRESParticipant_addRemoteTopicType(participant, nullptr, &pair, "A", "T", worker));
        withWriter(writers.at(0), [&](PRESPsServiceWriterRW *w) {
            EXPECT_EQ(0, REDAWeakReference_compare(&pair, &w->enabled.topicType));
        });
        if (PRESPsService_isUserKind(d.oid & 0xffu)) {
            ++service->count[PRES_PS_SERVICE_COUNT_REMOTE_READER];
        }
        return addRemoteReader(d);
    }

    std::vector<uint32_t> remoteReaderOids()
    {
        std::vector<uint32_t> out;
        REDACursor *c = PRESTest_startCursor(service->remoteReaderCursor[1], "r", worker);
        if (c == nullptr) return out;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            out.push_back(static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(c))->objectId);
        }
        REDACursor_finish(c);
        return out;
    }

    /* Waits up to 5 s for the event thread to leave count match records. */
    bool waitForMatches(size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            if (matches().size() == count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return matches().size() == count;
    }

    size_t deletedCount()
    {
        std::lock_guard<std::mutex> lock(deleted.mutex);
        return deleted.pairs.size();
    }

    DeletedPairs deleted;
};

TEST_F(PsServiceMatchRemoveTest, ARemovedReaderLeavesItsMatchesAndTheWriterServicesForgetIt)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference reliableWriter = makeWriter(0x80000003, true);
    const REDAWeakReference bestEffortWriter = makeWriter(0x80000103, false);
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = socket.port();
    const REDAWeakReference reader = addRemoteReader(d);
    RemoteReader other;
    other.oid = 0x80000104;
    other.reliable = false;
    const REDAWeakReference otherReader = addRemoteReader(other);
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &otherReader, worker));
    /* the reliable reader with both writers, the best-effort one with both */
    ASSERT_EQ(4u, matches().size());
    ASSERT_EQ(4, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    ASSERT_TRUE(socket.waitForSubmessage(0x07, 0x80000004, 0x80000003, 5));

    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    EXPECT_EQ(0, runRemoveEvent(0x80000004));
    /* the best-effort writer's record with the reliable reader was an
     * incompatible one: removed, never reported */
    std::vector<Match> left = matches();
    ASSERT_EQ(2u, left.size()) << log.text();
    for (const Match &m : left) EXPECT_EQ(0x80000104u, m.key.remoteGuid.objectId);
    EXPECT_EQ(2, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_TRUE(log.contains("0X80000004, local 0x80000003 in reliable writer service"))
        << log.text();
    EXPECT_FALSE(log.contains("best effort writer service")) << log.text();
    EXPECT_TRUE(log.contains("writer liveliness change to ACTIVE_DELETED")) << log.text();
    EXPECT_FALSE(log.contains("!")) << log.text();
    PRESMatchStatus s = publicationMatched(reliableWriter);
    EXPECT_EQ(2, s.totalCount);
    EXPECT_EQ(1, s.currentCount);
    s = publicationMatched(bestEffortWriter);
    EXPECT_EQ(1, s.totalCount);
    EXPECT_EQ(1, s.currentCount);
    ASSERT_EQ(2u, deletedCount());
    EXPECT_EQ(0x80000003u, deleted.pairs[0].first.objectId);
    EXPECT_EQ(0x80000004u, deleted.pairs[0].second.objectId);
    EXPECT_EQ(0x80000103u, deleted.pairs[1].first.objectId);

    /* the reliable writer no longer heartbeats the reader: what was on its
     * way is drained, then nothing comes for two heartbeat-rich seconds */
    socket.waitForSubmessage(0xff, 0, 0, 1);
    EXPECT_FALSE(socket.waitForSubmessage(0x07, 0x80000004, 0x80000003, 2));

    /* a second removal finds nothing; the reader linked again is a new
     * match the writer service heartbeats again */
    log.clear();
    EXPECT_EQ(0, runRemoveEvent(0x80000004));
    EXPECT_EQ(2u, matches().size());
    EXPECT_FALSE(log.contains("!")) << log.text();
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    EXPECT_EQ(4u, matches().size());
    EXPECT_EQ(4, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_EQ(2, publicationMatched(reliableWriter).currentCount);
    EXPECT_TRUE(socket.waitForSubmessage(0x07, 0x80000004, 0x80000003, 5));

    /* the best-effort reader leaves both writers' best-effort services */
    log.clear();
    EXPECT_EQ(0, runRemoveEvent(0x80000104));
    left = matches();
    ASSERT_EQ(2u, left.size());
    for (const Match &m : left) EXPECT_EQ(0x80000004u, m.key.remoteGuid.objectId);
    EXPECT_TRUE(log.contains("0X80000104, local 0x80000003 in best effort writer service"))
        << log.text();
    EXPECT_TRUE(log.contains("0X80000104, local 0x80000103 in best effort writer service"))
        << log.text();
    EXPECT_EQ(0, publicationMatched(bestEffortWriter).currentCount);
    EXPECT_EQ(1, publicationMatched(reliableWriter).currentCount);
}

TEST_F(PsServiceMatchRemoveTest, ARemoteParticipantGoesAtOnceAndItsMatchesOnTheEventThread)
{
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    RemoteReader a;
    a.oid = 0x80000004;
    RemoteReader b;
    b.oid = 0x80000104;
    b.reliable = false;
    RemoteReader announcer; /* the participant announcement reader */
    announcer.oid = 0x000100c7;
    std::vector<REDAWeakReference> readers;
    for (const RemoteReader &r : {a, b, announcer}) readers.push_back(addAssertedReader(r));
    {
        LogCapture quiet;
        for (const REDAWeakReference &r : readers) {
            ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &r, worker));
        }
    }
    ASSERT_EQ(2u, matches().size());
    ASSERT_EQ(2, service->count[PRES_PS_SERVICE_COUNT_REMOTE_READER]);

    /* without the all-endpoints flag the announcement reader stays */
    MIGRtpsGuid pattern = kPrefix;
    pattern.objectId = 0;
    LogCapture log;
    EXPECT_EQ(1, service->base.removeMatchingRemoteEndpoints(&service->base, &pattern, 0, worker))
        << log.text();
    EXPECT_EQ(std::vector<uint32_t>{0x000100c7u}, remoteReaderOids());
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_READER]);
    ASSERT_TRUE(waitForMatches(0)) << log.text();
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    const PRESMatchStatus s = publicationMatched(writer);
    EXPECT_EQ(2, s.totalCount);
    EXPECT_EQ(0, s.currentCount);
    EXPECT_EQ(2u, deletedCount());
    /* the pair keeps the writer's own reference only: a new reader of the
     * topic still matches */
    RemoteReader late;
    late.oid = 0x80000204;
    const REDAWeakReference lateReader = addAssertedReader(late);
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &lateReader, worker));
    EXPECT_EQ(1u, matches().size());

    /* with the flag everything of the participant goes */
    EXPECT_EQ(1, service->base.removeMatchingRemoteEndpoints(&service->base, &pattern, 1, worker));
    EXPECT_TRUE(remoteReaderOids().empty());
    ASSERT_TRUE(waitForMatches(0));
    EXPECT_EQ(0, publicationMatched(writer).currentCount);
    EXPECT_FALSE(log.contains("!")) << log.text();
}

TEST_F(PsServiceMatchRemoveTest, PatternsTakeOnlyTheirMatchesAndLeaveWritersBeingDestroyed)
{
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    RemoteReader a;
    a.oid = 0x80000004;
    RemoteReader b;
    b.oid = 0x80000104;
    const REDAWeakReference ra = addAssertedReader(a);
    const REDAWeakReference rb = addAssertedReader(b);
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &ra, worker));
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &rb, worker));
    ASSERT_EQ(2u, matches().size());
    const JIXNtpTime now = {100, 0};

    /* a writer being destroyed keeps its matches for its destruction */
    withWriter(writer, [](PRESPsServiceWriterRW *w) { w->writer.state = PRES_PS_ENTITY_STATE_DESTROYING; });
    MIGRtpsGuid participantPattern = kPrefix;
    participantPattern.objectId = 0;
    LogCapture log;
    EXPECT_EQ(1, PRESPsService_internalRemoveMatchingRemoteEndpoints(service, &participantPattern,
                                                                     1, &now, worker));
    EXPECT_EQ(2u, matches().size());
    withWriter(writer, [](PRESPsServiceWriterRW *w) { w->writer.state = PRES_PS_ENTITY_STATE_ENABLED; });
    for (const Match &m : matches()) EXPECT_EQ(0u, m.rw.serviceMask); /* not unregistered twice */
    log.clear();

    /* an object-id pattern removes the records of that id and their
     * matches only */
    const MIGRtpsGuid idPattern = {0, 0, 0, 0x80000004};
    EXPECT_EQ(1, PRESPsService_internalRemoveMatchingRemoteEndpoints(service, &idPattern, 1, &now,
                                                                     worker));
    const std::vector<Match> left = matches();
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(0x80000104u, left[0].key.remoteGuid.objectId);
    EXPECT_EQ(std::vector<uint32_t>{0x80000104u}, remoteReaderOids());
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_REMOTE_READER]);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_EQ(1, publicationMatched(writer).currentCount);
    EXPECT_FALSE(log.contains("!")) << log.text();
}

}  // namespace

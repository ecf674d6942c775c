/* A remote writer of group access scope removed from a GROUP-scope
 * subscriber's participant whose event thread runs: its own remove event
 * takes its channels out of the subscriber's virtual writer list; when
 * that event cannot be posted, the record goes at once and its matches
 * are owed to the next remove event (the retried removal's), and that
 * owed pass takes the channels out of the list the same way. A writer
 * that stays keeps its place in both cases. Threads: the test's and the
 * participant's event thread. */
#include "PsServiceLinkReaderFixture.h"
#include "RecordingEventGenerator.h"

#include "presentation/PsReaderQueue.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace linkreader;

/* One case: how many writers go, with how many channels each, and
 * whether their remove events are refused. */
struct Case {
    const char *name;
    bool refused;
    int writers;
    int32_t channels;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

/* The gone writers: 0x80000003 + 0x1000 k, channel j at + 256 j. */
constexpr uint32_t kGoneBase = 0x80000003;
constexpr uint32_t kStays = 0x8f000003;

class PsServiceOwedRemovalGroupTest : public PsServiceLinkReaderFixture,
                                      public ::testing::WithParamInterface<Case> {
protected:
    PsServiceOwedRemovalGroupTest() { readerEnds.presentation = {PRES_ACCESS_SCOPE_GROUP, 0, 0}; }

    /* Waits until reader oid holds count matches. */
    bool awaitMatches(uint32_t oid, size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (matches(oid).size() != count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        settleEvents();
        return matches(oid).size() == count;
    }

    /* How many of oids the subscriber's virtual writer list (reached
     * through reader's queue) holds. */
    int listHolds(const REDAWeakReference &reader, const std::vector<uint32_t> &oids)
    {
        int held = 0;
        withReader(reader, [&](PRESPsServiceReaderRW *r) {
            PRESReaderQueueVirtualWriterList *list =
                PRESPsReaderQueue_getVirtualWriterList(static_cast<PRESPsReaderQueue *>(r->queue));
            ASSERT_NE(nullptr, list);
            for (uint32_t oid : oids) {
                const MIGRtpsGuid g = guidOf(oid);
                held += PRESReaderQueueVirtualWriterList_existsRemoteWriter(list, &g);
            }
        });
        return held;
    }

    /* Adds the group-scope writer that stays (kStays, one channel), lets
     * the participant post, and makes the group-scope reader. */
    REDAWeakReference addStayingWriterAndReader()
    {
        RemoteWriter stays;
        stays.oid = kStays;
        stays.channels = 1;
        stays.accessScope = PRES_ACCESS_SCOPE_GROUP;
        addRemoteWriter(stays);
        __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);
        LocalReader rd;
        rd.accessScope = PRES_ACCESS_SCOPE_GROUP;
        return makeReader(rd);
    }
};

/* The same fixture for a single case; withMatch(key, change) changes the
 * reader-side match key in place, its table locked. Returns: found. */
class PsServiceOwedRemovalRetryTest : public PsServiceOwedRemovalGroupTest {
protected:
    template <typename Change>
    bool withMatch(const PRESPsServiceMatchKey &key, Change change)
    {
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerWriterMatchCursor[0],
                                                                &c, nullptr, worker));
        if (c == nullptr) return false;
        EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
        bool found = false;
        if (REDACursor_gotoKeyEqual(c, nullptr, &key)) {
            auto *rw =
                static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            EXPECT_NE(nullptr, rw);
            if (rw != nullptr) {
                change(rw);
                REDACursor_finishReadWriteArea(c);
                found = true;
            }
        }
        REDACursor_finish(c);
        return found;
    }
};

TEST_P(PsServiceOwedRemovalGroupTest, ARemovedGroupScopeWritersChannelsLeaveTheList)
{
    const Case c = GetParam();
    std::vector<uint32_t> goneChannels;
    for (int k = 0; k < c.writers; ++k) {
        RemoteWriter gone;
        gone.oid = kGoneBase + 0x1000u * static_cast<uint32_t>(k);
        gone.channels = c.channels;
        gone.accessScope = PRES_ACCESS_SCOPE_GROUP;
        addRemoteWriter(gone);
        for (int32_t j = 0; j < c.channels; ++j) {
            goneChannels.push_back(gone.oid + 256u * static_cast<uint32_t>(j));
        }
    }
    const REDAWeakReference reader = addStayingWriterAndReader();
    const size_t all = goneChannels.size() + 1;
    ASSERT_TRUE(awaitMatches(0x80000004, all)) << matches(0x80000004).size();
    ASSERT_EQ(static_cast<int>(goneChannels.size()), listHolds(reader, goneChannels));
    ASSERT_EQ(1, listHolds(reader, {kStays}));

    int reason = 0;
    if (c.refused) {
        /* the records go, the matches are owed */
        RecordingEventGenerator refusing;
        refusing.answer = 0;
        RecordingEventGeneratorInstalled installed(service->facade, &refusing);
        LogCapture log;
        for (int k = 0; k < c.writers; ++k) {
            const MIGRtpsGuid w = guidOf(kGoneBase + 0x1000u * static_cast<uint32_t>(k));
            EXPECT_EQ(0, PRESPsService_removeRemoteEndpoint(&service->base, &reason, &w, worker));
        }
        EXPECT_EQ(static_cast<size_t>(c.writers), refusing.posts.size());
    }
    if (c.refused) {
        settleEvents();
        EXPECT_EQ(all, matches(0x80000004).size()) << "nothing took the owed matches yet";
    }
    {
        /* the removals (refused: discovery's retry of the first, which
         * finds no record and posts the owed pass) */
        LogCapture log;
        for (int k = 0; k < (c.refused ? 1 : c.writers); ++k) {
            const MIGRtpsGuid w = guidOf(kGoneBase + 0x1000u * static_cast<uint32_t>(k));
            const int removed =
                PRESPsService_removeRemoteEndpoint(&service->base, &reason, &w, worker);
            EXPECT_EQ(c.refused ? 0 : 1, removed);
            if (c.refused) {
                EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
            }
        }
        ASSERT_TRUE(awaitMatches(0x80000004, 1)) << matches(0x80000004).size();
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    EXPECT_EQ(0, listHolds(reader, goneChannels)) << "the gone writers' channels leave the list";
    EXPECT_EQ(1, listHolds(reader, {kStays})) << "the writer that stays keeps its place";
    EXPECT_EQ(0, __atomic_load_n(&service->removalOwed, __ATOMIC_ACQUIRE)) << "nothing owed";
}

/* An owed pass whose removal of a gone channel's match fails (its
 * locator filter status cannot go back: the pool is missing), after the
 * reader services forgot the channel, ends logged and leaves the removal
 * owed, the match still there. The next remove event's pass, the failure
 * gone, removes every owed match without telling the services of the
 * channel again (they refuse an unknown writer loudly), and the gone
 * writer's channels leave the list, the writer that stays keeping its
 * place. */
TEST_F(PsServiceOwedRemovalRetryTest, AFailedOwedRemovalIsTakenAgainByTheNextPass)
{
    RemoteWriter gone;
    gone.oid = kGoneBase;
    gone.channels = 2;
    gone.accessScope = PRES_ACCESS_SCOPE_GROUP;
    addRemoteWriter(gone);
    const std::vector<uint32_t> goneChannels = {kGoneBase, kGoneBase + 256u};
    const REDAWeakReference reader = addStayingWriterAndReader();
    ASSERT_TRUE(awaitMatches(0x80000004, 3)) << matches(0x80000004).size();
    ASSERT_EQ(2, listHolds(reader, goneChannels));

    const MIGRtpsGuid w = guidOf(kGoneBase);
    int reason = 0;
    {
        /* the record goes, its matches are owed */
        RecordingEventGenerator refusing;
        refusing.answer = 0;
        RecordingEventGeneratorInstalled installed(service->facade, &refusing);
        LogCapture log;
        EXPECT_EQ(0, PRESPsService_removeRemoteEndpoint(&service->base, &reason, &w, worker));
    }
    /* the first gone channel's removal will fail */
    static uint8_t heldStatus[8];
    const PRESPsServiceMatchKey failing = {guidOf(kGoneBase), 0x80000004};
    ASSERT_TRUE(withMatch(failing, [](PRESPsServiceMatchingRW *m) {
        m->locatorFilterMatchStatus.entries =
            reinterpret_cast<decltype(m->locatorFilterMatchStatus.entries)>(heldStatus);
    }));
    REDAFastBufferPool *pool = service->locatorFilterMatchStatusPool;
    service->locatorFilterMatchStatusPool = nullptr;
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsService_removeRemoteEndpoint(&service->base, &reason, &w, worker));
        settleEvents();
        EXPECT_TRUE(log.contains("PRESPsService_removeOwedMatches")) << log.text();
    }
    EXPECT_EQ(3u, matches(0x80000004).size()) << "the failed pass removed nothing";
    EXPECT_EQ(1, __atomic_load_n(&service->removalOwed, __ATOMIC_ACQUIRE)) << "still owed";
    ASSERT_TRUE(withMatch(failing, [](PRESPsServiceMatchingRW *m) {
        m->locatorFilterMatchStatus.entries = nullptr;
    }));
    service->locatorFilterMatchStatusPool = pool;
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsService_removeRemoteEndpoint(&service->base, &reason, &w, worker));
        EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
        ASSERT_TRUE(awaitMatches(0x80000004, 1)) << matches(0x80000004).size();
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    EXPECT_EQ(0, listHolds(reader, goneChannels)) << "the gone writer's channels leave the list";
    EXPECT_EQ(1, listHolds(reader, {kStays})) << "the writer that stays keeps its place";
    EXPECT_EQ(0, __atomic_load_n(&service->removalOwed, __ATOMIC_ACQUIRE)) << "nothing owed";
}

/* The owed matches of a reader being destroyed are left to its
 * destruction (the passes take it out of the reader services only):
 * with more of them than one pass notes, the passes still end, each
 * channel noted once, rather than noting the same matches again pass
 * after pass (the event thread's loop would spin until the destruction
 * removed them). The destruction then removes them without telling the
 * reader services again. */
TEST_F(PsServiceOwedRemovalRetryTest, MatchesLeftToADestructionDoNotKeepThePassesGoing)
{
    /* five writers of eight channels: more than one pass notes */
    constexpr int kWriters = 5;
    constexpr int32_t kPerWriter = 8;
    constexpr size_t kChannels = kWriters * kPerWriter;
    static_assert(kChannels > PRES_PS_SERVICE_GONE_WRITER_CHANNELS_MAX, "past one pass");
    std::vector<uint32_t> each;
    for (int k = 0; k < kWriters; ++k) {
        RemoteWriter gone;
        gone.oid = kGoneBase + 0x1000u * static_cast<uint32_t>(k);
        gone.channels = kPerWriter;
        gone.accessScope = PRES_ACCESS_SCOPE_GROUP;
        addRemoteWriter(gone);
        for (int32_t j = 0; j < kPerWriter; ++j) {
            each.push_back(gone.oid + 256u * static_cast<uint32_t>(j));
        }
    }
    __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);
    LocalReader rd;
    rd.accessScope = PRES_ACCESS_SCOPE_GROUP;
    const REDAWeakReference reader = makeReader(rd);
    ASSERT_TRUE(awaitMatches(0x80000004, kChannels)) << matches(0x80000004).size();
    withReader(reader,
               [](PRESPsServiceReaderRW *r) { r->reader.state = PRES_PS_ENTITY_STATE_DESTROYING; });
    int reason = 0;
    {
        /* the records go, their matches are owed */
        RecordingEventGenerator refusing;
        refusing.answer = 0;
        RecordingEventGeneratorInstalled installed(service->facade, &refusing);
        LogCapture log;
        for (int k = 0; k < kWriters; ++k) {
            const MIGRtpsGuid w = guidOf(kGoneBase + 0x1000u * static_cast<uint32_t>(k));
            EXPECT_EQ(0, PRESPsService_removeRemoteEndpoint(&service->base, &reason, &w, worker));
        }
    }
    settleEvents();
    ASSERT_EQ(1, __atomic_load_n(&service->removalOwed, __ATOMIC_ACQUIRE));
    /* the passes as the event thread runs them, bounded here */
    std::vector<uint32_t> noted;
    int passes = 0;
    int done = 0;
    PRESPsServiceGoneWriterChannels channels;
    const JIXNtpTime now = {100, 0};
    {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        do {
            done = PRESPsService_removeOwedMatches(service, &now, &channels, worker);
            for (int32_t i = 0; i < channels.count; ++i) {
                noted.push_back(channels.channel[i].objectId);
            }
        } while (done && channels.more != 0 && ++passes < 10);
        EXPECT_EQ(1, done) << log.text();
        EXPECT_EQ(0, channels.more) << "the passes went on: " << passes + 1;
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    std::sort(each.begin(), each.end());
    std::sort(noted.begin(), noted.end());
    EXPECT_EQ(each, noted) << "each channel noted once";
    EXPECT_EQ(0, __atomic_load_n(&service->removalOwed, __ATOMIC_ACQUIRE)) << "nothing owed";
    const auto left = matches(0x80000004);
    EXPECT_EQ(kChannels, left.size()) << "left to the destruction";
    for (const auto &m : left) {
        EXPECT_EQ(0u, m.rw.serviceMask) << m.key.remoteGuid.objectId;
    }
    {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        EXPECT_EQ(1, PRESPsService_removeLocalEndpointMatches(service, false, 0x80000004, "test",
                                                              worker));
        EXPECT_TRUE(matches(0x80000004).empty());
        EXPECT_FALSE(log.contains("reader service")) << log.text();
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    withReader(reader,
               [](PRESPsServiceReaderRW *r) { r->reader.state = PRES_PS_ENTITY_STATE_ENABLED; });
}

/* A reader being destroyed whose owed match never reached the reader
 * services (an incompatible pair: its service mask is clear from the
 * start) still has the gone writer's channels in its subscriber's list,
 * entered when the pair was linked: the owed pass notes them, and they
 * leave the list, as the channels of a registered pair do. */
TEST_F(PsServiceOwedRemovalRetryTest, AnUnregisteredMatchLeftToADestructionLeavesTheList)
{
    RemoteWriter gone;
    gone.oid = kGoneBase;
    gone.channels = 2;
    gone.accessScope = PRES_ACCESS_SCOPE_GROUP;
    gone.isIncompatible = 1;
    addRemoteWriter(gone);
    const std::vector<uint32_t> goneChannels = {kGoneBase, kGoneBase + 256u};
    __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);
    LocalReader rd;
    rd.accessScope = PRES_ACCESS_SCOPE_GROUP;
    const REDAWeakReference reader = makeReader(rd);
    ASSERT_TRUE(awaitMatches(0x80000004, 2)) << matches(0x80000004).size();
    for (const auto &m : matches(0x80000004)) {
        ASSERT_EQ(0u, m.rw.serviceMask) << "never registered: " << m.key.remoteGuid.objectId;
    }
    ASSERT_EQ(2, listHolds(reader, goneChannels));
    withReader(reader,
               [](PRESPsServiceReaderRW *r) { r->reader.state = PRES_PS_ENTITY_STATE_DESTROYING; });
    const MIGRtpsGuid w = guidOf(kGoneBase);
    int reason = 0;
    {
        /* the record goes, its matches are owed */
        RecordingEventGenerator refusing;
        refusing.answer = 0;
        RecordingEventGeneratorInstalled installed(service->facade, &refusing);
        LogCapture log;
        EXPECT_EQ(0, PRESPsService_removeRemoteEndpoint(&service->base, &reason, &w, worker));
    }
    settleEvents();
    {
        /* discovery's retry finds no record and posts the owed pass */
        LogCapture log;
        EXPECT_EQ(0, PRESPsService_removeRemoteEndpoint(&service->base, &reason, &w, worker));
        EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (__atomic_load_n(&service->removalOwed, __ATOMIC_ACQUIRE) != 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        settleEvents();
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    EXPECT_EQ(0, __atomic_load_n(&service->removalOwed, __ATOMIC_ACQUIRE)) << "nothing owed";
    EXPECT_EQ(2u, matches(0x80000004).size()) << "left to the destruction";
    EXPECT_EQ(0, listHolds(reader, goneChannels)) << "the gone writer's channels leave the list";
    {
        LogCapture log;
        EXPECT_EQ(1, PRESPsService_removeLocalEndpointMatches(service, false, 0x80000004, "test",
                                                              worker));
        EXPECT_TRUE(matches(0x80000004).empty());
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    withReader(reader,
               [](PRESPsServiceReaderRW *r) { r->reader.state = PRES_PS_ENTITY_STATE_ENABLED; });
}

/* Five writers of eight channels are more channels than one owed pass
 * notes: the rest go in further passes. */
const Case kCases[] = {
    {"Posted", false, 1, 2},
    {"Refused", true, 1, 2},
    {"RefusedPastOnePass", true, 5, 8},
};

INSTANTIATE_TEST_SUITE_P(RemoveEvent, PsServiceOwedRemovalGroupTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace

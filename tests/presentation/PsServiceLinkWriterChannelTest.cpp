/* Linking remote readers with a writer of several channels, on a real
 * participant and service whose writers are enabled through the service's
 * own enabling (PsServiceLinkWriterFixture.h): each reader is registered on
 * the channels its filter selects, and the channels' history references
 * follow refreshes and withdrawals. */
#include "PsServiceLinkWriterSteps.h"

#include <gtest/gtest.h>

namespace {

/* A writer of three channels (one history session each, every channel on
 * a socket of its own) and readers with and without a filter: a reader is
 * registered with the writer services on exactly the channels its filter
 * intersects, under the channel's object id, in one match record and one
 * report, and the channels' sessions heartbeat it only on those channels'
 * locators. */
class PsServiceLinkWriterChannelTest : public LinkWriterSteps<PsServiceLinkWriterFixture> {
protected:
    void SetUp() override
    {
        channelSeqMax = 4;
        fillChannelFilters(&filter, channels, expressions, 3, kSql);
        for (int j = 0; j < 3; ++j) {
            channels[j].locators.count = 1;
            channels[j].locators.locators[0] = socketLocator(sockets[j].port());
        }
        writerEnds.adjustWriterRecord = [this](PRESPsServiceWriterRW *w) {
            w->enabled.channelCount = 3;
            w->link.locatorFilter = &filter;
        };
        PsServiceLinkWriterFixture::SetUp();
        if (HasFatalFailure()) return;
        /* the channels' and readers' filter class, which the writer
         * compiles its channel filters with */
        const PRESContentFilterTypeFunctions f = filterType;
        int reason = 0;
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, &reason, kSql, &f, 0,
                                                              worker));
        registered = true;
    }
    void TearDown() override
    {
        if (registered) {
            /* the readers' filters linking compiled, the writers, then the type */
            REDACursor *c = nullptr;
            EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
                service->writerReaderMatchCursor[0], &c, nullptr, worker));
            if (c != nullptr) {
                REDACursor_gotoTopFnc(c);
                while (REDACursor_gotoNextFnc(c)) {
                    auto *m = static_cast<PRESPsServiceMatchingRW *>(
                        REDACursor_modifyReadWriteArea(c, nullptr));
                    if (m != nullptr && m->contentFilterPolicy != nullptr) {
                        PRESParticipant_finalizeContentFilteredTopicPolicy(m->contentFilterPolicy);
                        REDAFastBufferPool_returnBuffer(service->readerContentFilterPolicyPool,
                                                        m->contentFilterPolicy);
                        m->contentFilterPolicy = nullptr;
                    }
                    if (m != nullptr) REDACursor_finishReadWriteArea(c);
                }
                REDACursor_finish(c);
            }
            /* the writers' channel filters hold the type until the
             * writers go */
            {
                LogCapture quiet;
                writerEnds.tearDown();
            }
            int reason = 0;
            void *object = nullptr;
            EXPECT_TRUE(PRESParticipant_unregisterContentFilterType(participant, &reason, kSql,
                                                                    &object, worker));
        }
        PsServiceLinkWriterFixture::TearDown();
    }

    /* Adds a reader oid (its unicast locator a socket nobody reads)
     * filtered by expression of the channels' class. */
    REDAWeakReference addReader(uint32_t oid, char *expression)
    {
        static char className[] = "VALUE_IS";
        RemoteReader d;
        d.oid = oid;
        d.filterClass = className;
        d.filterExpression = expression;
        d.port = unread.port();
        return addRemoteReader(d);
    }

    /* Links a reader oid (its unicast locator a socket nobody reads) with
     * the writers, filtered by expression. */
    void linkReader(uint32_t oid, char *expression)
    {
        const REDAWeakReference reader = addReader(oid, expression);
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    }

    /* Whether a DATA or session DATA from writerOid reaches socket within
     * seconds. */
    static bool dataArrives(ReaderSocket &socket, uint32_t writerOid, double seconds)
    {
        return socket.visitSubmessages(static_cast<int>(seconds * 1000),
                                       [&](const uint8_t *s, size_t length, bool) {
                                           return (s[0] == MIG_RTPS_DATA_SESSION || s[0] == 0x15) &&
                                                  length >= 12 &&
                                                  ReaderSocket::word(s + 12) == writerOid;
                                       });
    }

    /* Registers kOtherClass, a filter class other than the channels'.
     * Returns: whether it was registered. */
    bool registerOtherClass()
    {
        const PRESContentFilterTypeFunctions f = valueis::functions();
        return PRESParticipant_registerContentFilterType(participant, nullptr, kOtherClass, &f, 0,
                                                         worker) != 0;
    }
    static char kOtherClass[];

    /* The body of ASampleGoesOnTheChannelsWhoseFilterItPasses (below). */
    void sampleGoesOnTheChannelsWhoseFilterItPasses();

    /* Reads what the sockets hold until they are quiet. */
    void drain()
    {
        for (ReaderSocket &s : sockets) (void)dataArrives(s, 0, 0.3);
    }

    /* the filter class's operations (set before SetUp) */
    PRESContentFilterTypeFunctions filterType = valueis::functions();
    bool registered = false;
    ReaderSocket unread;
    static constexpr const char *kSql = "VALUE_IS";
    char expressions[3][8] = {"id = 0", "id = 1", "id = 2"};
    /* one socket per channel, which the filter's channels name */
    ReaderSocket sockets[3];
    PRESLocatorFilterChannel channels[3];
    PRESLocatorFilterQosProperty filter;
};

char PsServiceLinkWriterChannelTest::kOtherClass[] = "VALUE_IS_ELSEWHERE";

TEST_F(PsServiceLinkWriterChannelTest, AReaderIsRegisteredOnTheChannelsItsFilterSelects)
{
    for (const ReaderSocket &s : sockets) ASSERT_TRUE(s.bound());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    withWriter(writer, [](PRESPsServiceWriterRW *w) { EXPECT_EQ(3, w->sessions.count); });
    static char sql[] = "VALUE_IS";
    static char second[] = "id = 2", none[] = "", other[] = "id = 1 OR id = 0";
    struct Case {
        const char *what;
        char *filterClass, *expression;
        bool channel[3]; /* registered on channel j */
    } const cases[] = {
        {"the filter selects channel 2", sql, second, {false, false, true}},
        {"channels 0 and 1", sql, other, {true, true, false}},
        {"an empty expression", sql, none, {true, true, true}},
        {"no filter", nullptr, nullptr, {true, true, true}},
    };
    uint32_t readerOid = 0x80000004;
    int32_t matched = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RemoteReader d;
        d.oid = readerOid;
        d.filterClass = c.filterClass;
        d.filterExpression = c.expression;
        const REDAWeakReference reader = addRemoteReader(d);
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
        ++matched;
        std::vector<Match> pair;
        for (const Match &m : matches()) {
            if (m.key.remoteGuid.objectId == readerOid) pair.push_back(m);
        }
        ASSERT_EQ(1u, pair.size());
        EXPECT_EQ(kWriter, pair[0].key.localOid);
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, pair[0].rw.state);
        EXPECT_EQ(1, pair[0].rw.matchReported);
        const PRESPsServiceLocatorFilterMatchStatus &status = pair[0].rw.locatorFilterMatchStatus;
        if (c.filterClass != nullptr && c.expression[0] != '\0') {
            ASSERT_EQ(3, status.length);
            ASSERT_NE(nullptr, status.entries);
            for (int j = 0; j < 3; ++j) EXPECT_EQ(c.channel[j] ? 1 : 0, status.entries[j].matches) << j;
        }
        for (uint32_t j = 0; j < 3; ++j) {
            char line[64];
            std::snprintf(line, sizeof line, "local 0x%x in reliable writer service",
                          static_cast<unsigned>(kWriter + (j << 8)));
            EXPECT_EQ(c.channel[j], log.contains(line)) << j << log.text();
        }
        EXPECT_EQ(matched, publicationMatched(writer).totalCount);
        EXPECT_EQ(matched, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
        /* each registered channel's session heartbeats the reader
         * (HEARTBEAT_SESSION, from the channel's object id) on the
         * channel's own locator; the others stay silent */
        for (int j = 0; j < 3; ++j) {
            if (c.channel[j]) {
                EXPECT_TRUE(sockets[j].waitForSubmessage(MIG_RTPS_HEARTBEAT_SESSION, readerOid,
                                                         kWriter + (uint32_t(j) << 8), 5))
                    << j;
            }
        }
        for (int j = 0; j < 3; ++j) {
            if (!c.channel[j]) {
                EXPECT_FALSE(sockets[j].waitForSubmessage(MIG_RTPS_HEARTBEAT_SESSION, readerOid,
                                                          kWriter + (uint32_t(j) << 8), 1))
                    << j;
            }
        }
        readerOid += 0x100;
    }
}

/* A reader linked on the one channel its filter selects changes its
 * filter to another class than the channels': every channel then passes
 * it (the channels cannot judge a filter of another class), so the
 * refresh registers it on all three and its removal takes it off all
 * three; what its earlier filter selected no longer holds any back. */
TEST_F(PsServiceLinkWriterChannelTest, AFilterOfAnotherClassTakesEveryChannel)
{
    ASSERT_TRUE(registerOtherClass());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    static char second[] = "id = 2", first[] = "id = 1";
    const REDAWeakReference reader = addReader(0x80000004, second);
    const auto registeredOn = [](const std::string &text) {
        std::vector<bool> on;
        for (uint32_t j = 0; j < 3; ++j) {
            char line[64];
            std::snprintf(line, sizeof line, "local 0x%x in reliable writer service",
                          static_cast<unsigned>(kWriter + (j << 8)));
            on.push_back(text.find(line) != std::string::npos);
        }
        return on;
    };
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    EXPECT_EQ((std::vector<bool>{false, false, true}), registeredOn(log.text())) << log.text();

    log.clear();
    modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
        service->remoteReaderCursor[0], reader,
        [&](PRESPsServiceRemoteReaderRW *rw) {
            rw->contentFilterProperty.filterClassName = kOtherClass;
            rw->contentFilterProperty.filterExpression = first;
        },
        worker);
    ASSERT_EQ(1, PRESPsService_refreshRemoteReaderWithLocalWriter(service, &reader, &writer, "test",
                                                                  worker))
        << log.text();
    EXPECT_EQ((std::vector<bool>{true, true, true}), registeredOn(log.text())) << log.text();
    EXPECT_EQ(0u, modifyremote::countOf(log.text(), "remove remote")) << log.text();

    log.clear();
    const MIGRtpsGuid guid = guidOf(0x80000004);
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_EQ(3u, modifyremote::countOf(log.text(), "remove remote")) << log.text();
    EXPECT_EQ(0, publicationMatched(writer).currentCount);
    void *object = nullptr;
    EXPECT_TRUE(PRESParticipant_unregisterContentFilterType(participant, nullptr, kOtherClass,
                                                            &object, worker));
}

/* A reader linked without a filter is registered on every channel; when
 * it announces a filter that selects one channel, the refresh withdraws it
 * from the other two (nothing held them back before), and its removal
 * then takes it off the one it stays on: no channel keeps it. */
TEST_F(PsServiceLinkWriterChannelTest, AFilterGainedWithdrawsTheChannelsItLeavesOut)
{
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = unread.port();
    const REDAWeakReference reader = addRemoteReader(d);
    const auto removedFrom = [](const std::string &text) {
        std::vector<bool> on;
        for (uint32_t j = 0; j < 3; ++j) {
            char line[64];
            std::snprintf(line, sizeof line, "local 0x%08X in reliable writer service",
                          static_cast<unsigned>(kWriter + (j << 8)));
            bool removed = false;
            for (size_t at = text.find("remove remote "); at != std::string::npos;
                 at = text.find("remove remote ", at + 1)) {
                const size_t end = text.find('\n', at);
                if (text.substr(at, end - at).find(line) != std::string::npos) removed = true;
            }
            on.push_back(removed);
        }
        return on;
    };
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    ASSERT_EQ(3u, modifyremote::countOf(log.text(), "in reliable writer service")) << log.text();

    log.clear();
    static char sql[] = "VALUE_IS";
    static char second[] = "id = 2";
    modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
        service->remoteReaderCursor[0], reader,
        [&](PRESPsServiceRemoteReaderRW *rw) {
            rw->contentFilterProperty.filterClassName = sql;
            rw->contentFilterProperty.filterExpression = second;
        },
        worker);
    ASSERT_EQ(1, PRESPsService_refreshRemoteReaderWithLocalWriter(service, &reader, &writer, "test",
                                                                  worker))
        << log.text();
    EXPECT_EQ((std::vector<bool>{true, true, false}), removedFrom(log.text())) << log.text();

    log.clear();
    const MIGRtpsGuid guid = guidOf(0x80000004);
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_EQ((std::vector<bool>{false, false, true}), removedFrom(log.text())) << log.text();
    EXPECT_EQ(0, publicationMatched(writer).currentCount);
}

/* A reader refreshed with a filter that selects none of the channels
 * (its announcement changed again after the walk over its writers chose
 * to refresh the pair) stays on the channels it was registered on, and
 * the channels' judgement in the match still says so: the pair's removal
 * that the next walk makes takes it off every one of them. Cases: linked
 * without a filter (every channel) and linked on the one channel its
 * filter selects. */
TEST_F(PsServiceLinkWriterChannelTest, ARefreshWithAFilterOfNoChannelKeepsWhatTheRemovalTakesOff)
{
    struct Case {
        const char *name;
        char *before;              /* the reader's filter when linked; NULL: none */
        std::vector<bool> removed; /* the channels its removal takes it off */
    };
    static char second[] = "id = 2";
    static char none[] = "id = 7";
    static char sql[] = "VALUE_IS";
    const Case cases[] = {
        {"linked unfiltered", nullptr, {true, true, true}},
        {"linked on channel 2", second, {false, false, true}},
    };
    uint32_t kWriter = 0x80000003;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t readerOid = kWriter + 1;
        const REDAWeakReference writer = makeWriter(kWriter, true);
        const REDAWeakReference reader =
            c.before != nullptr ? addReader(readerOid, c.before) : [&] {
                RemoteReader d;
                d.oid = readerOid;
                d.port = unread.port();
                return addRemoteReader(d);
            }();
        const auto removedFrom = [&](const std::string &text) {
            std::vector<bool> on;
            for (uint32_t j = 0; j < 3; ++j) {
                char line[64];
                std::snprintf(line, sizeof line, "local 0x%08X in reliable writer service",
                              static_cast<unsigned>(kWriter + (j << 8)));
                bool removed = false;
                for (size_t at = text.find("remove remote "); at != std::string::npos;
                     at = text.find("remove remote ", at + 1)) {
                    const size_t end = text.find('\n', at);
                    if (text.substr(at, end - at).find(line) != std::string::npos) removed = true;
                }
                on.push_back(removed);
            }
            return on;
        };
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();

        log.clear();
        modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
            service->remoteReaderCursor[0], reader,
            [&](PRESPsServiceRemoteReaderRW *rw) {
                rw->contentFilterProperty.filterClassName = sql;
                rw->contentFilterProperty.filterExpression = none;
            },
            worker);
        ASSERT_EQ(1, PRESPsService_refreshRemoteReaderWithLocalWriter(service, &reader, &writer,
                                                                      "test", worker))
            << log.text();
        EXPECT_EQ(0u, modifyremote::countOf(log.text(), "remove remote")) << log.text();

        log.clear();
        const MIGRtpsGuid guid = guidOf(readerOid);
        ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker))
            << log.text();
        EXPECT_EQ(c.removed, removedFrom(log.text())) << log.text();
        EXPECT_EQ(0, publicationMatched(writer).currentCount);
        kWriter += 0x10000;
    }
}

/* A reader of a writer of three channels refreshed again and again while
 * its match records are copied, its filter moving from channel to
 * channel, to another class (every channel) and to none: the channels'
 * judgement in the match is stored while a copy may read it, and the
 * reader ends on the channel of its last filter. */
TEST_F(PsServiceLinkWriterChannelTest, RefreshesWhileMatchesAreCopiedLeaveTheChannelsWhole)
{
    ASSERT_TRUE(registerOtherClass());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    static char sql[] = "VALUE_IS";
    static char zero[] = "id = 0", one[] = "id = 1", two[] = "id = 2";
    const REDAWeakReference reader = addReader(0x80000004, two);
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    struct Change {
        char *className; /* none: no filter */
        char *expression;
    };
    const Change changes[] = {{sql, one},         {kOtherClass, zero}, {sql, two},
                              {nullptr, nullptr}, {sql, zero},        {sql, one}};
    refreshWhileMatchesAreCopied(service, factory, worker, reader, writer, 6, [&](int k) {
        modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
            service->remoteReaderCursor[0], reader,
            [&](PRESPsServiceRemoteReaderRW *rw) {
                rw->contentFilterProperty.filterClassName = changes[k].className;
                rw->contentFilterProperty.filterExpression = changes[k].expression;
            },
            worker);
    });
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<Match> m = matches();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
    const PRESPsServiceLocatorFilterMatchStatus &status = m[0].rw.locatorFilterMatchStatus;
    ASSERT_NE(nullptr, status.entries);
    ASSERT_EQ(3, status.length);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 0}),
              (std::vector<int32_t>{status.entries[0].matches, status.entries[1].matches,
                                    status.entries[2].matches}));
    const MIGRtpsGuid guid = guidOf(0x80000004);
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
}

/* Every allocation of linking a filtered reader with the writer of three
 * channels failing in turn, on a worker new to the tables (a reader of
 * channel 2, one of channels 0 and 1): the worker's areas as they were,
 * and what the failed link kept goes with the reader's removal (no
 * record, the match count and the writer's matched count at 0); linked
 * again without failure the pair is matched on the channels its filter
 * selects, as in a complete run. */
TEST_F(PsServiceLinkWriterChannelTest, AFailedLinkOfAFilteredReaderLeavesNothingTheRemovalKeeps)
{
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    static char sql[] = "VALUE_IS";
    static char second[] = "id = 2", firstTwo[] = "id = 1 OR id = 0";
    struct Case {
        const char *what;
        uint32_t oid;
        char *expression;
        int32_t channel[3]; /* the filter's verdict on channel j */
    } const cases[] = {
        {"a reader of channel 2", 0x80000004, second, {0, 0, 1}},
        {"a reader of channels 0 and 1", 0x80000104, firstTwo, {1, 1, 0}},
    };
    for (const Case &c : cases) {
        RemoteReader d;
        d.oid = c.oid;
        d.filterClass = sql;
        d.filterExpression = c.expression;
        d.port = unread.port();
        const REDAWeakReference reader = addRemoteReader(d);
        /* the pair on the channels its filter selects */
        sweepReaderLink(c.what, reader, guidOf(c.oid), writer,
                        [&](const Match &m, const char *when, int step) {
                            const PRESPsServiceLocatorFilterMatchStatus &status =
                                m.rw.locatorFilterMatchStatus;
                            ASSERT_EQ(3, status.length) << c.what << when << step;
                            ASSERT_NE(nullptr, status.entries) << c.what << when << step;
                            for (int j = 0; j < 3; ++j) {
                                EXPECT_EQ(c.channel[j], status.entries[j].matches)
                                    << c.what << when << step << j;
                            }
                        });
        if (HasFailure()) return;
    }
}

/* The reliable writer service's assertions of the reader, the first
 * `failing` of the armed ones refused (0: none). */
struct RefusedAssertion {
    COMMENDWriterService_assertRemoteReaderFunction real = nullptr;
    int armed = 0; /* the armed assertion that fails, counted from 1 */
};
RefusedAssertion g_refused;

int refuseArmedAssertion(COMMENDWriterService *ws, REDAWeakReference *out, int32_t *existed,
                         const REDAWeakReference *writer, const void *unused,
                         const MIGRtpsGuid *guid, const MIGRtpsGuid *reported, int32_t report,
                         const COMMENDRemoteReaderInfo *info, const void *property,
                         REDAWorker *worker)
{
    if (g_refused.armed > 0 && --g_refused.armed == 0) return 0;
    return g_refused.real(ws, out, existed, writer, unused, guid, reported, report, info, property,
                          worker);
}

/* The channels (0 to 2) the reliable writer service holds reader on after
 * the assertions and removals the log shows, starting from held. */
std::vector<bool> heldAfter(std::vector<bool> held, const std::string &text, uint32_t writerOid)
{
    for (size_t at = text.find(" remote "); at != std::string::npos;
         at = text.find(" remote ", at + 1)) {
        const size_t begin = text.rfind('\n', at) + 1;
        const std::string line = text.substr(begin, text.find('\n', at) - begin);
        if (line.find("in reliable writer service") == std::string::npos) continue;
        const bool asserted = line.find("assert remote ") != std::string::npos;
        if (!asserted && line.find("remove remote ") == std::string::npos) continue;
        for (uint32_t j = 0; j < 3; ++j) {
            char local[32];
            std::snprintf(local, sizeof local, "local 0x%08X ",
                          static_cast<unsigned>(writerOid + (j << 8)));
            if (line.find(local) != std::string::npos) held[j] = asserted;
        }
    }
    return held;
}

/* A changed writer's link again that fails after it registered the pair on
 * a channel leaves the pair compatible but unmatched, and on none of its
 * channels: the next change links it again with the channel results of
 * that moment, which need not hold the channels the failed link took (the
 * reader's filter moved to another channel meanwhile), and the reader's
 * removal then leaves the reliable writer service holding it on no
 * channel. */
TEST_F(PsServiceLinkWriterChannelTest, AFailedLinkAgainLeavesTheReaderOnNoChannel)
{
    constexpr uint32_t kWriter = 0x80000003;
    constexpr uint32_t kReader = 0x80000004;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    static char sql[] = "VALUE_IS";
    static char firstTwo[] = "id = 1 OR id = 0", last[] = "id = 2";
    const REDAWeakReference reader = addReader(kReader, firstTwo);
    const PRESPsServiceEndpointEventStorage event = {writer, kWriter};
    const auto setDeadlines = [&](bool refuse) {
        modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
            service->remoteReaderCursor[0], reader,
            [&](PRESPsServiceRemoteReaderRW *rw) {
                rw->deadline =
                    refuse ? JIXNtpTime{1, 0}
                           : JIXNtpTime{JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
            },
            worker);
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            w->qos.deadline =
                refuse ? JIXNtpTime{5, 0}
                       : JIXNtpTime{JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        });
    };
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    std::vector<bool> held(3, false);
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    held = heldAfter(held, log.text(), kWriter);
    ASSERT_EQ((std::vector<bool>{true, true, false}), held) << log.text();

    /* unmatched by a change, then linked again by the next, whose second
     * assertion (channel 1) is refused */
    log.clear();
    setDeadlines(true);
    ASSERT_EQ(1, PRESPsService_modifyLocalWriterInWrrTable(service, &event, worker)) << log.text();
    setDeadlines(false);
    g_refused.real = service->srWriterService->assertRemoteReader;
    g_refused.armed = 2;
    service->srWriterService->assertRemoteReader = refuseArmedAssertion;
    EXPECT_EQ(0, PRESPsService_modifyLocalWriterInWrrTable(service, &event, worker));
    service->srWriterService->assertRemoteReader = g_refused.real;
    held = heldAfter(held, log.text(), kWriter);
    EXPECT_EQ((std::vector<bool>{false, false, false}), held)
        << "the failed link left a channel registered\n"
        << log.text();
    ASSERT_EQ(1u, matches().size());
    EXPECT_NE(0, matches()[0].rw.compatible);
    EXPECT_FALSE(PRESPsService_isMatchedState(matches()[0].rw.state));

    /* the reader's filter now selects channel 2 only: the next change links
     * the pair there, and off channel 0 */
    modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
        service->remoteReaderCursor[0], reader,
        [&](PRESPsServiceRemoteReaderRW *rw) {
            rw->contentFilterProperty.filterClassName = sql;
            rw->contentFilterProperty.filterExpression = last;
        },
        worker);
    log.clear();
    ASSERT_EQ(1, PRESPsService_modifyLocalWriterInWrrTable(service, &event, worker)) << log.text();
    held = heldAfter(held, log.text(), kWriter);
    EXPECT_EQ((std::vector<bool>{false, false, true}), held) << log.text();
    EXPECT_EQ(1, publicationMatched(writer).currentCount);

    log.clear();
    const MIGRtpsGuid guid = guidOf(kReader);
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    held = heldAfter(held, log.text(), kWriter);
    EXPECT_EQ((std::vector<bool>{false, false, false}), held)
        << "the reliable writer service still holds the removed reader\n"
        << log.text();
}

/* Readers of the vendor-specific kinds are not counted against the
 * writer-reader match maximum, yet each of them filtered by a channelled
 * writer holds a channel status buffer: with both match maxima set, a
 * user reader that comes after them still gets its status and is matched
 * on the channels its filter selects. */
class PsServiceLinkWriterChannelStatusTest : public PsServiceLinkWriterChannelTest {
protected:
    PsServiceLinkWriterChannelStatusTest()
    {
        maxMatches = 1;
        remoteWriterMaxMatches = 1;
    }
};

TEST_F(PsServiceLinkWriterChannelStatusTest, AUserReaderAfterUncountedFilteredReadersGetsItsStatus)
{
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    static char second[] = "id = 2";
    for (uint32_t vendorReader : {0x80000144u, 0x80000244u, 0x80000344u}) {
        linkReader(vendorReader, second);
    }
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    constexpr uint32_t kUserReader = 0x80000004;
    linkReader(kUserReader, second);
    int matched = 0;
    for (const Match &m : matches()) {
        SCOPED_TRACE(m.key.remoteGuid.objectId);
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state);
        const PRESPsServiceLocatorFilterMatchStatus &status = m.rw.locatorFilterMatchStatus;
        ASSERT_EQ(3, status.length);
        ASSERT_NE(nullptr, status.entries);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(j == 2 ? 1 : 0, status.entries[j].matches) << j;
        ++matched;
    }
    EXPECT_EQ(4, matched);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_EQ(4, publicationMatched(writer).currentCount);
}

/* Each sample goes into the sessions of the channels whose filter it
 * passes, and each channel's session sends it on that channel's locator:
 * with a reader of channel 2 only, a value of 2 is sent on channel 2 and
 * the others on none (no reader listens to channels 0 and 1); once a
 * reader of channels 0 and 1 is linked too, 0 and 1 go on their own
 * channels only. */
/* The same writer of a type without a sample the filters can read (a
 * dynamic-data plug-in: no sample creation, no deserialization), whose
 * filter class evaluates serialized data only: the channels judge each
 * write by its serialized form. */
class PsServiceLinkWriterSerializedChannelTest : public PsServiceLinkWriterChannelTest {
protected:
    void SetUp() override
    {
        filterType = valueis::serializedFunctions();
        writerEnds.adjustType = [](PRESTypePlugin *t) {
            t->kindAndVersion.kind = PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA;
            t->createSampleFnc = nullptr;
            t->destroySampleFnc = nullptr;
            t->deserializeFnc = nullptr;
        };
        PsServiceLinkWriterChannelTest::SetUp();
    }
};

TEST_F(PsServiceLinkWriterChannelTest, ASampleGoesOnTheChannelsWhoseFilterItPasses)
{
    sampleGoesOnTheChannelsWhoseFilterItPasses();
}

TEST_F(PsServiceLinkWriterSerializedChannelTest, ASampleGoesOnTheChannelsWhoseFilterItPasses)
{
    sampleGoesOnTheChannelsWhoseFilterItPasses();
}

void PsServiceLinkWriterChannelTest::sampleGoesOnTheChannelsWhoseFilterItPasses()
{
    for (const ReaderSocket &s : sockets) ASSERT_TRUE(s.bound());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    PRESPsWriter *h = nullptr;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        EXPECT_EQ(3, w->sessions.count);
        h = &w->writer;
    });
    ASSERT_NE(nullptr, h);
    static char second[] = "id = 2", firstTwo[] = "id = 1 OR id = 0";
    struct Step {
        char *link;       /* a reader linked before the writes (NULL: none) */
        uint32_t value;   /* written */
        bool channel[3];  /* the channels that send it */
    };
    const Step steps[] = {
        {second, 2, {false, false, true}},
        {nullptr, 0, {false, false, false}},
        {nullptr, 7, {false, false, false}},
        {firstTwo, 0, {true, false, false}},
        {nullptr, 1, {false, true, false}},
        {nullptr, 2, {false, false, true}},
    };
    uint32_t readerOid = 0x80000004;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.value);
        if (step.link != nullptr) {
            linkReader(readerOid, step.link);
            readerOid += 0x100;
        }
        drain();
        LogCapture log;
        uint32_t value = step.value;
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(h, &reason, -1, nullptr, nullptr, &value, nullptr,
                                                worker))
            << reason << log.text();
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(step.channel[j], dataArrives(sockets[j], kWriter + (uint32_t(j) << 8),
                                                   step.channel[j] ? 5.0 : 1.0))
                << "channel " << j;
        }
    }
}

/* A writer of more channels than a remote writer may have (ten, every
 * channel filtered on "id = j" and sent to one socket nobody reads). */
class PsServiceLinkWriterManyChannelTest : public PsServiceLinkWriterChannelTest {
protected:
    static constexpr int kChannels = 10;
    void SetUp() override
    {
        channelSeqMax = kChannels;
        for (int j = 0; j < kChannels; ++j) {
            std::snprintf(manyExpressions[j], sizeof manyExpressions[j], "id = %c",
                          static_cast<char>('0' + j));
        }
        fillChannelFilters(&manyFilter, manyChannels, manyExpressions, kChannels, kSql);
        for (PRESLocatorFilterChannel &c : manyChannels) {
            c.locators.count = 1;
            c.locators.locators[0] = socketLocator(unread.port());
        }
        writerEnds.adjustWriterRecord = [this](PRESPsServiceWriterRW *w) {
            w->enabled.channelCount = kChannels;
            w->link.locatorFilter = &manyFilter;
        };
        PsServiceLinkWriterFixture::SetUp();
        if (HasFatalFailure()) return;
        const PRESContentFilterTypeFunctions f = filterType;
        int reason = 0;
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, &reason, kSql, &f, 0,
                                                              worker));
        registered = true;
    }
    char manyExpressions[kChannels][8];
    PRESLocatorFilterChannel manyChannels[kChannels];
    PRESLocatorFilterQosProperty manyFilter;
};

/* A remote reader whose changed filter leaves a channel past the eighth
 * for the first one: the refresh withdraws it from the writer services,
 * and the removal of the reader then finds nothing left on it. */
TEST_F(PsServiceLinkWriterManyChannelTest, ARefreshWithdrawsALateChannelTheFilterNoLongerPasses)
{
    ASSERT_TRUE(unread.bound());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    withWriter(writer, [](PRESPsServiceWriterRW *w) { EXPECT_EQ(kChannels, w->sessions.count); });
    static char late[] = "id = 9", first[] = "id = 0";
    RemoteReader d;
    d.oid = 0x80000004;
    d.filterClass = const_cast<char *>(kSql);
    d.filterExpression = late;
    d.port = unread.port();
    const REDAWeakReference reader = addRemoteReader(d);
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    EXPECT_TRUE(log.contains("local 0x80000903 in reliable writer service")) << log.text();
    EXPECT_FALSE(log.contains("local 0x80000003 in reliable writer service")) << log.text();

    log.clear();
    modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
        service->remoteReaderCursor[0], reader,
        [&](PRESPsServiceRemoteReaderRW *rw) { rw->contentFilterProperty.filterExpression = first; },
        worker);
    ASSERT_EQ(1, PRESPsService_refreshRemoteReaderWithLocalWriter(service, &reader, &writer, "test",
                                                                  worker))
        << log.text();
    EXPECT_TRUE(log.contains("assert remote")) << log.text();
    EXPECT_TRUE(log.contains("local 0x80000003 in reliable writer service")) << log.text();
    EXPECT_TRUE(log.contains("remove remote")) << log.text();
    EXPECT_TRUE(log.contains("local 0x80000903 in reliable writer service")) << log.text();

    /* the removal withdraws the channel the reader now has, and only it */
    log.clear();
    const MIGRtpsGuid guid = guidOf(d.oid);
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_EQ(1u, modifyremote::countOf(log.text(), "remove remote")) << log.text();
    EXPECT_TRUE(log.contains("local 0x80000003 in reliable writer service")) << log.text();
    EXPECT_EQ(0, publicationMatched(writer).currentCount);
}

/* The many-channel writer asking for application acknowledgment, so that
 * its history counts each channel a reader with a virtual GUID is on. */
class PsServiceLinkWriterManyChannelAckingTest : public PsServiceLinkWriterManyChannelTest {
protected:
    void adjustWriterProperty(PRESPsServiceWriterProperty *p) override
    {
        p->reliability.acknowledgmentKind = 1;
    }
    /* The references the writer's history holds to reader (0: none). */
    int32_t historyReferences(const REDAWeakReference &writer, const MIGRtpsGuid &reader)
    {
        int32_t count = -1;
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            if (w->historyDriver == nullptr) return;
            auto *h = static_cast<WriterHistoryMemory *>(w->historyDriver->history);
            const WriterHistoryRemoteReader *r = WriterHistoryRemoteReaderManager_findRemoteReader(
                h->remoteReaderManager, &reader, 0);
            count = r != nullptr ? r->referenceCount : 0;
        });
        return count;
    }
    /* An application-acknowledging reader of the SQL class on the unread
     * port, filtered by expression (kept by the caller). */
    RemoteReader ackingReader(char *expression)
    {
        RemoteReader d;
        d.oid = 0x80000004;
        d.filterClass = const_cast<char *>(kSql);
        d.filterExpression = expression;
        d.port = unread.port();
        d.appAck = true;
        return d;
    }
    /* The reader's filter becomes expression (kept by the caller) and the
     * reader is refreshed with writer. */
    int refilter(const REDAWeakReference &reader, const REDAWeakReference &writer, char *expression)
    {
        modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
            service->remoteReaderCursor[0], reader,
            [&](PRESPsServiceRemoteReaderRW *rw) {
                rw->contentFilterProperty.filterExpression = expression;
            },
            worker);
        return PRESPsService_refreshRemoteReaderWithLocalWriter(service, &reader, &writer, "test",
                                                                worker);
    }
};

/* An application-acknowledging reader whose changed filters move it from
 * channel to channel and back is known to the writer's history once, for
 * the channel it is on: a channel a refresh withdraws gives its reference
 * back, so the one passing again is not counted twice and the reader's
 * removal leaves no record of it in the history. */
TEST_F(PsServiceLinkWriterManyChannelAckingTest, AWithdrawnChannelGivesItsHistoryReferenceBack)
{
    ASSERT_TRUE(unread.bound());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    static char late[] = "id = 9", first[] = "id = 0";
    RemoteReader d = ackingReader(late);
    const REDAWeakReference reader = addRemoteReader(d);
    const MIGRtpsGuid guid = guidOf(d.oid);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    ASSERT_EQ(1, historyReferences(writer, guid)) << log.text();
    for (char *expression : {first, late, first}) {
        SCOPED_TRACE(expression);
        ASSERT_EQ(1, refilter(reader, writer, expression)) << log.text();
        EXPECT_EQ(1, historyReferences(writer, guid)) << log.text();
    }
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_EQ(0, historyReferences(writer, guid)) << "the history keeps a reader that is gone";
}

/* A reader announcing a virtual GUID other than its own GUID is known to
 * the writer's history by the virtual GUID, the one the reliable writer
 * names it by when it asks for samples to send it and when it hands on
 * its APP_ACKs: linking, the activity reports, its APP_ACK and its
 * removal all reach that one record of the history, and none is made
 * under the reader's own GUID. */
TEST_F(PsServiceLinkWriterManyChannelAckingTest, AReaderIsKnownToTheHistoryByItsVirtualGuid)
{
    ASSERT_TRUE(unread.bound());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    static char one[] = "id = 0";
    RemoteReader d = ackingReader(one);
    d.historyTracking = 1;
    d.virtualOid = 0x80000A04;
    const REDAWeakReference reader = addRemoteReader(d);
    const MIGRtpsGuid guid = guidOf(d.oid), virtualGuid = guidOf(d.virtualOid);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    EXPECT_EQ(1, historyReferences(writer, virtualGuid)) << log.text();
    EXPECT_EQ(0, historyReferences(writer, guid));

    const REDAWeakReference match = modifyremote::matchReference(
        service->writerReaderMatchCursor[0],
        [&](const PRESPsServiceMatchKey &k) { return k.remoteGuid.objectId == d.oid; }, worker);
    ASSERT_NE(nullptr, match.manager);
    COMMENDRemoteReaderInfo info;
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.octet, &match, sizeof match);
    const COMMENDWriterActivityListener *l = &service->commendListeners.writerActivityListener;
    ASSERT_EQ(1, PRESPsService_writerActivityListenerOnRemoteReaderInactive(l, &info, worker))
        << log.text();
    EXPECT_EQ(0, historyReferences(writer, virtualGuid)) << "inactive, still held";
    ASSERT_EQ(1, PRESPsService_writerActivityListenerOnRemoteReaderActive(l, &info, worker))
        << log.text();
    EXPECT_EQ(1, historyReferences(writer, virtualGuid)) << "active again, not held";
    EXPECT_EQ(0, historyReferences(writer, guid));

    /* the reliable writer hands the APP_ACK of the sample written on with
     * the reader's GUID and the one it reports; the history knows the
     * reader */
    MIGRtpsGuid ownVirtualGuid = {};
    PRESPsWriter *h = nullptr;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        ownVirtualGuid = w->qos.virtualGuid;
        h = &w->writer;
    });
    uint32_t value = 0;
    int32_t reason = 0;
    ASSERT_EQ(1,
              PRESPsWriter_writeInternal(h, &reason, -1, nullptr, nullptr, &value, nullptr, worker))
        << reason << log.text();
    REDASequenceNumberInterval interval;
    std::memset(&interval, 0, sizeof interval);
    interval.first = {0, 1};
    interval.last = {0, 1};
    MIGRtpsAppAckPerVirtualWriter part;
    MIGRtpsAppAckPerVirtualWriter_initialize(&part, &ownVirtualGuid, nullptr, &interval, 1);
    REDAInlineList list;
    REDAInlineList_init(&list);
    MIGRtpsAppAck ack;
    std::memset(&ack, 0, sizeof ack);
    MIGRtpsAppAck_setFromList(&ack, &list);
    MIGRtpsAppAck_assertVirtualWriter(&ack, &part);
    COMMENDWriterHandle handle;
    std::memset(&handle, 0, sizeof handle);
    std::memcpy(handle.word, &writer, sizeof writer);
    const JIXNtpTime now = {0, 0};
    /* the virtual writers the history's record of the reader holds
     * application acknowledgments of (-1: no such record) */
    auto acknowledgedWriters = [&] {
        int32_t count = -1;
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            auto *h = static_cast<WriterHistoryMemory *>(w->historyDriver->history);
            const WriterHistoryRemoteReader *r = WriterHistoryRemoteReaderManager_findRemoteReader(
                h->remoteReaderManager, &virtualGuid, 0);
            if (r != nullptr) {
                count = r->virtualWriterRecordsInitialized ? r->virtualWriterRecords.nodeCount : 0;
            }
        });
        return count;
    };
    ASSERT_EQ(0, acknowledgedWriters());
    const COMMENDWriterSampleListener &sl = service->commendListeners.writerSampleListener;
    EXPECT_EQ(1, sl.onAppAck(&sl, &handle, &ack, &guid, &virtualGuid, &now, worker));
    EXPECT_EQ(1, acknowledgedWriters()) << "the APP_ACK missed the history's record of the reader\n"
                                        << log.text();

    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_EQ(0, historyReferences(writer, virtualGuid))
        << "the history keeps a reader that is gone";
}

/* An application-acknowledging reader on two of the writer's channels
 * that stops making progress leaves the writer's history (which then no
 * longer holds samples for it) and comes back to it for both when it makes
 * progress again. The reliable service reports each channel on its own;
 * the pair's state, and the history, change with the first report. A
 * channel its filter gains meanwhile is told with the others. */
TEST_F(PsServiceLinkWriterManyChannelAckingTest, AnInactiveReaderLeavesTheHistoryForEveryChannel)
{
    ASSERT_TRUE(unread.bound());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    static char two[] = "id = 0 OR id = 9", three[] = "id = 0 OR id = 5 OR id = 9";
    RemoteReader d = ackingReader(two);
    d.historyTracking = 1;
    const REDAWeakReference reader = addRemoteReader(d);
    const MIGRtpsGuid guid = guidOf(d.oid);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    ASSERT_EQ(2, historyReferences(writer, guid)) << log.text();
    withWriter(writer,
               [](PRESPsServiceWriterRW *w) { ASSERT_TRUE(w->historyTracksRemoteReaders); });
    const REDAWeakReference match = modifyremote::matchReference(
        service->writerReaderMatchCursor[0],
        [&](const PRESPsServiceMatchKey &k) { return k.remoteGuid.objectId == d.oid; }, worker);
    ASSERT_NE(nullptr, match.manager);
    const COMMENDWriterActivityListener *l = &service->commendListeners.writerActivityListener;
    enum Kind { INACTIVE, ACTIVE, FILTER };
    struct Step {
        Kind kind;
        int32_t channel;    /* reported (INACTIVE, ACTIVE) */
        char *expression;   /* the reader's new filter (FILTER) */
        int32_t references; /* the history's afterwards */
    };
    const Step steps[] = {
        {INACTIVE, 0, nullptr, 0}, {INACTIVE, 9, nullptr, 0}, {ACTIVE, 9, nullptr, 2},
        {ACTIVE, 0, nullptr, 2},   {INACTIVE, 9, nullptr, 0}, {FILTER, 0, three, 0},
        {ACTIVE, 9, nullptr, 3},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(testing::Message() << "step " << (&step - steps));
        if (step.kind == FILTER) {
            ASSERT_EQ(1, refilter(reader, writer, step.expression)) << log.text();
        } else {
            /* the reader information the writer service hands back: the
             * match's reference, then the channel */
            COMMENDRemoteReaderInfo info;
            std::memset(&info, 0, sizeof info);
            std::memcpy(info.octet, &match, sizeof match);
            std::memcpy(info.octet + sizeof match, &step.channel, sizeof step.channel);
            EXPECT_EQ(1, step.kind == ACTIVE
                             ? PRESPsService_writerActivityListenerOnRemoteReaderActive(
                                   l, info.octet, worker)
                             : PRESPsService_writerActivityListenerOnRemoteReaderInactive(
                                   l, info.octet, worker))
                << log.text();
        }
        EXPECT_EQ(step.references, historyReferences(writer, guid)) << log.text();
    }
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_EQ(0, historyReferences(writer, guid)) << "the history keeps a reader that is gone";
}

}  // namespace

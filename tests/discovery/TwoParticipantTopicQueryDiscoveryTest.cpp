/* A topic query answered between two participants that learned each
 * other's endpoints through participant and endpoint discovery alone
 * (UDPv4 on 127.0.0.1, nothing announced by hand): side a's
 * TRANSIENT_LOCAL writer with topic query dispatch is announced by its
 * endpoint discovery with its answer session, so side b links the
 * writer's answer channel beside its live one; b's reader enables a topic
 * query, which the test hands to a as a's service-request channel would,
 * and exactly the stored samples the query's filter takes arrive in the
 * query's own queue, sent as session DATA of the answer channel. */
#include "TwoParticipantDiscoveryFixture.h"

#include "presentation/ContentFilterType.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/PsWriterBatch.h"
#include "presentation/ValueAboveFilter.h"
#include "presentation/ValueIsFilter.h"

#include "support/PcapWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace twodiscovery;

constexpr uint32_t kWriter = 0x80000003u;
constexpr uint32_t kReader = 0x80000004u;
/* The writer's answer channel: its object id with channel 1 above it. */
constexpr uint32_t kAnswerChannel = kWriter + 0x100u;
using valueabove::kFilterClass;


/* Each line of text cut after its second comma-separated field. */
std::string firstTwoFields(const std::string &text)
{
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t first = line.find(',');
        const size_t second = first == std::string::npos ? first : line.find(',', first + 1);
        out += line.substr(0, second) + "\n";
        start = end + 1;
    }
    return out;
}

class TwoParticipantTopicQueryDiscovery : public TwoParticipantDiscoveryFixture {
protected:
    void SetUp() override
    {
        withEndpointDiscovery = true;
        for (int i = 0; i < 2; ++i) {
            capturePaths[i] = ::testing::TempDir() + "topic-query-discovery-" +
                              std::to_string(getpid()) + "-" + std::to_string(i) + ".pcap";
        }
        TwoParticipantDiscoveryFixture::SetUp();
        if (HasFatalFailure()) return;
        const PRESContentFilterTypeFunctions f = valueabove::functions();
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(a->participant, nullptr, kFilterClass,
                                                              &f, 0, a->worker));
        a->adjustWriter = [](PRESPsServiceWriterProperty *w) {
            w->durability.kind = 1; /* TRANSIENT_LOCAL */
            w->topicQueryDispatch = {1, millis(50), 4};
            twoparticipants::keepAll(&w->history, &w->resourceLimits);
        };
        b->adjustReader = [](PRESPsServiceReaderProperty *r) {
            twoparticipants::keepAll(&r->history, &r->resourceLimits);
        };
    }
    void TearDown() override
    {
        if (query != nullptr && reader != nullptr) {
            int reason = 0;
            EXPECT_TRUE(PRESPsReader_deleteTopicQuery(readerHandle(), &reason, query, b->worker));
            query = nullptr;
        }
        if (a != nullptr) a->stopTopicQueryThread();
        TwoParticipantDiscoveryFixture::TearDown();
        if (!HasFailure()) {
            for (const std::string &path : capturePaths) std::remove(path.c_str());
        }
    }

    PRESPsReader *readerHandle() const { return reinterpret_cast<PRESPsReader *>(reader); }

    /* The remote object ids of b's reader's matches with a's endpoints. */
    std::vector<uint32_t> readerChannels()
    {
        std::vector<uint32_t> oids;
        const MIGRtpsGuid prefix = prefixOf(a);
        for (const linkwriter::Match &m :
             linkwriter::readMatches(b->service->readerWriterMatchCursor[0], b->worker, kReader)) {
            if (std::memcmp(&m.key.remoteGuid, &prefix, 12) == 0) {
                oids.push_back(m.key.remoteGuid.objectId);
            }
        }
        std::sort(oids.begin(), oids.end());
        return oids;
    }

    std::string channelsText()
    {
        std::string t;
        char word[16];
        for (uint32_t oid : readerChannels()) {
            std::snprintf(word, sizeof word, "%08x ", static_cast<unsigned>(oid));
            t += word;
        }
        return t.empty() ? "no channel" : t;
    }

    /* The request of query from b's reader as a's service-request reader
     * hands it on: sample information naming a writer of b. */
    int deliverRequest(const MIGRtpsGuid &guid, const char *expression)
    {
        PRESPsServiceIncomingTopicQuery q = {};
        PRESTopicQuerySelection_initialize(&q.selection);
        q.selection.filterClassName = const_cast<char *>(kFilterClass);
        q.selection.filterExpression = const_cast<char *>(expression);
        q.topicQueryGuid = guid;
        q.readerGuid = prefixOf(b);
        q.readerGuid.objectId = kReader;
        q.requestHandle.length = 16;
        q.requestHandle.isValid = 1;
        PRESLoanedSampleInfo info = {};
        MIGRtpsGuid requester = prefixOf(b);
        requester.objectId = 0x00000203u;
        valueabove::setPublicationHandle(&info, requester);
        info.instanceState = PRES_REMOTE_TOPIC_QUERY_INSTANCE_ALIVE;
        info.validData = 1;
        int reason = 0;
        return PRESPsService_dispatchIncomingTopicQuery(a->service, &reason, &q, &info, a->worker);
    }

    /* The values in b's reader's queues: those answering guid, and the
     * live ones, sorted. */
    void readAll(std::vector<uint32_t> *answers, std::vector<uint32_t> *live, const MIGRtpsGuid &guid)
    {
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t sampleCount = 0, infoCount = 0, reason = 0;
        answers->clear();
        live->clear();
        if (!PRESPsReader_read(readerHandle(), &reason, &samples, &sampleCount, &infos, &infoCount,
                               -1, 0xffff, 0xffff, 0xffff, b->worker)) {
            return; /* nothing yet */
        }
        for (int32_t i = 0; i < sampleCount && i < infoCount; ++i) {
            if (!infos[i]->validData) continue;
            const uint32_t value = *static_cast<const uint32_t *>(samples[i]);
            const MIGRtpsGuid &g = infos[i]->topicQueryGuid;
            (std::memcmp(&g, &guid, sizeof g) == 0 ? answers : live)->push_back(value);
        }
        PRESPsReader_finish(readerHandle(), samples, sampleCount, infos, infoCount, 0, b->worker);
        std::sort(answers->begin(), answers->end());
        std::sort(live->begin(), live->end());
    }

    /* What b keeps of a's writer kWriter: its announced locator filter
     * (channel count, filter name, expressions and first locator ports)
     * and the channel count its record derives. */
    struct RemoteChannels {
        bool found = false;
        int32_t channelCount = 0;
        std::string filterName;
        std::vector<std::string> expressions;
        std::vector<uint32_t> ports;
    };
    RemoteChannels remoteChannelsOfWriter()
    {
        RemoteChannels out;
        const MIGRtpsGuid prefix = prefixOf(a);
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(b->service->remoteWriterCursor[0],
                                                                &c, nullptr, b->worker));
        if (c == nullptr) return out;
        REDACursor_gotoTopFnc(c);
        while (!out.found && REDACursor_gotoNextFnc(c)) {
            const auto *key = static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(c));
            if (key == nullptr || std::memcmp(key, &prefix, 12) != 0 || key->objectId != kWriter) {
                continue;
            }
            const auto *rw = static_cast<const PRESPsServiceRemoteWriterRW *>(
                REDACursor_modifyReadWriteArea(c, nullptr));
            if (rw == nullptr) break;
            out.found = true;
            out.channelCount = rw->channelCount;
            const PRESLocatorFilterQosProperty &f = rw->locatorFilterQosProperty;
            out.filterName = f.length > 0 ? f.filterName : "";
            for (uint32_t j = 0; j < f.length && f.channels != nullptr; ++j) {
                const PRESLocatorFilterChannel &ch = f.channels[j];
                out.expressions.emplace_back(
                    ch.filterExpression.octets != nullptr
                        ? reinterpret_cast<const char *>(ch.filterExpression.octets)
                        : "");
                out.ports.push_back(ch.locators.count > 0 ? ch.locators.locators[0].port : 0);
            }
            REDACursor_finishReadWriteArea(c);
        }
        REDACursor_finish(c);
        return out;
    }

    /* Enables both sides, waits until they found each other, and makes
     * a's writer and b's reader. */
    void startWriterAndReader(LogCapture &log)
    {
        a->enable();
        b->enable();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(bothFound(5000)) << log.text();
        writer = a->makeEndpoint(kWriter);
        reader = b->makeEndpoint(kReader);
        ASSERT_NE(nullptr, writer);
        ASSERT_NE(nullptr, reader);
    }

    PRESLocalEndpoint *writer = nullptr;
    PRESLocalEndpoint *reader = nullptr;
    PRESTopicQuery *query = nullptr;
};

TEST_F(TwoParticipantTopicQueryDiscovery, TheDiscoveredAnswerChannelCarriesTheQuerysAnswers)
{
    LogCapture log;
    startWriterAndReader(log);
    ASSERT_FALSE(HasFatalFailure());

    /* b links the announced writer's live channel and its answer channel */
    const std::vector<uint32_t> bothChannels = {kWriter, kAnswerChannel};
    ASSERT_TRUE(within(10000, [&] {
        return a->matchedWith(kWriter, prefixOf(b), kReader) && readerChannels() == bothChannels;
    })) << channelsText() << "\n"
        << log.text();
    int32_t reason = 0;
    for (uint32_t v = 1; v <= 20; ++v) ASSERT_TRUE(a->writeValue(writer, v, &reason)) << reason;
    std::vector<uint32_t> answers, live, allLive;
    for (uint32_t v = 1; v <= 20; ++v) allLive.push_back(v);

    const MIGRtpsGuid guid = {b->participant->guid.hostId, b->participant->guid.appId,
                              b->participant->guid.instanceId, 0x300};
    PRESTopicQuerySelection selection;
    PRESTopicQuerySelection_initialize(&selection);
    selection.filterClassName = const_cast<char *>(kFilterClass);
    selection.filterExpression = const_cast<char *>("x > 5");
    query = PRESPsReader_createTopicQuery(readerHandle(), &guid, &selection, b->worker);
    ASSERT_NE(nullptr, query) << log.text();
    ASSERT_TRUE(PRESTopicQuery_enable(query, b->worker)) << log.text();
    ASSERT_EQ(1, deliverRequest(guid, "x > 5")) << log.text();

    std::vector<uint32_t> want;
    for (uint32_t v = 6; v <= 20; ++v) want.push_back(v);
    EXPECT_TRUE(within(20000, [&] {
        readAll(&answers, &live, guid);
        return answers.size() >= want.size() && live.size() >= allLive.size();
    })) << answers.size() << " " << live.size() << "\n"
        << log.text();
    EXPECT_EQ(want, answers) << "the stored samples the filter takes, once each";
    EXPECT_EQ(allLive, live) << "the live samples, in the reader's own queue";
    /* the query's queue only ever gets the answer channel's samples */
    EXPECT_EQ(bothChannels, readerChannels());
    EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();

    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    /* a's capture: the answers as session DATA of the answer channel,
     * session numbers 1 .. 15 carrying the stored samples' 6 .. 20 (each
     * datagram's first two numbers are its DATA's; a heartbeat may follow
     * in the same datagram) */
    char filter[160];
    std::snprintf(filter, sizeof filter,
                  "-Y 'rtps.sm.id == 0x14 && rtps.sm.wrEntityId == 0x%08x' -T fields -e "
                  "rtps.sm.seqNumber",
                  static_cast<unsigned>(kAnswerChannel));
    std::string expected;
    for (int sn = 1; sn <= 15; ++sn) expected += std::to_string(sn) + "," + std::to_string(sn + 5) + "\n";
    EXPECT_EQ(expected, firstTwoFields(tsharkRun(capturePaths[0], filter)));
    for (const std::string &path : capturePaths) {
        int status = -1;
        EXPECT_EQ("", tsharkRun(path, "-Y '_ws.malformed || _ws.expert.severity == error'", &status))
            << path;
        EXPECT_EQ(0, status) << path;
    }
}

/* The discovered writer deleted on its side: b removes it on the disposal
 * its endpoint discovery announces, and with it the matches of both its
 * channels with the reader, the answer channel's too (the removal walks
 * the channels linking made, which the writer's announced session depth
 * counts; the announcement carries no sequence-number list). */
TEST_F(TwoParticipantTopicQueryDiscovery, ADeletedWriterTakesItsAnswerChannelWithIt)
{
    LogCapture log;
    startWriterAndReader(log);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint32_t> bothChannels = {kWriter, kAnswerChannel};
    ASSERT_TRUE(within(10000,
                       [&] {
                           return a->matchedWith(kWriter, prefixOf(b), kReader) &&
                                  readerChannels() == bothChannels;
                       }))
        << channelsText() << "\n"
        << log.text();
    a->stopTopicQueryThread();
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(a->participant, &reason, a->publisher, writer,
                                                      a->worker))
        << reason << log.text();
    writer = nullptr;
    ASSERT_TRUE(within(10000, [&] { return !remoteChannelsOfWriter().found; })) << log.text();
    b->settleEvents();
    EXPECT_EQ("no channel", channelsText()) << log.text();
    REDACursor *c = nullptr;
    const auto *r = static_cast<const PRESPsServiceReaderRW *>(
        PRESTest_openRecord(b->service->readerCursor[0], &readerHandle()->selfWR,
                            PRES_PS_SERVICE_TABLE_NAME_READER, &c, b->worker));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, r->statuses.subscriptionMatched.currentCount);
    REDACursor_finish(c);
}

/* A writer of three channels (each on a socket of its own) answering
 * topic queries: its publication announcement carries its locator filters
 * (parameter 0x8006), so b keeps the three channels with their filters
 * and locators, counts the answer session after them and links all four
 * channels of the writer with its reader. Without the locator filters b
 * would count one live channel and link two. The channels come either
 * from the writer's property, as an application creates such a writer
 * (the property's setting is gone right after creation: the writer keeps
 * its own copy), or are put into the created record; either way each
 * written value goes on its own channel's socket only. A batching writer
 * keeps one batch per channel: each channel's DATA_BATCH holds exactly
 * the values its filter takes. */
struct ChannelSetting {
    bool throughProperty;
    bool batching;
};

class TwoParticipantChannelDiscovery : public TwoParticipantTopicQueryDiscovery,
                                       public ::testing::WithParamInterface<ChannelSetting> {
protected:
    static constexpr uint8_t kDataBatch = 0x18;
    /* Whether a DATA or session DATA (or, with kind kDataBatch, a
     * DATA_BATCH) of writerOid reaches socket within milliseconds. */
    static bool dataArrives(linkwriter::ReaderSocket &socket, uint32_t writerOid, int milliseconds,
                            uint8_t kind = 0)
    {
        return socket.visitSubmessages(milliseconds, [&](const uint8_t *m, size_t length, bool) {
            const bool data =
                kind != 0 ? m[0] == kind : m[0] == MIG_RTPS_DATA_SESSION || m[0] == 0x15;
            return data && length >= 12 && linkwriter::ReaderSocket::word(m + 12) == writerOid;
        });
    }
};

TEST_P(TwoParticipantChannelDiscovery, AMultiChannelWritersChannelsAreAnnouncedAndLinked)
{
    const bool throughProperty = GetParam().throughProperty;
    const bool batching = GetParam().batching;
    const char *kChannelFilter = valueis::kFilterClass;
    const PRESContentFilterTypeFunctions channelType = valueis::functions();
    ASSERT_TRUE(PRESParticipant_registerContentFilterType(a->participant, nullptr, kChannelFilter,
                                                          &channelType, 0, a->worker));
    char expressions[3][8] = {"id = 0", "id = 1", "id = 2"};
    PRESLocatorFilterChannel channels[3];
    PRESLocatorFilterQosProperty filter;
    linkwriter::ReaderSocket sockets[3];
    linkwriter::fillChannelFilters(&filter, channels, expressions, 3, kChannelFilter);
    for (int j = 0; j < 3; ++j) {
        ASSERT_TRUE(sockets[j].bound());
        channels[j].locators.count = 1;
        channels[j].locators.locators[0] = linkwriter::socketLocator(sockets[j].port());
    }
    if (throughProperty) {
        const auto adjust = a->adjustWriter;
        a->adjustWriter = [&, adjust](PRESPsServiceWriterProperty *w) {
            adjust(w);
            w->locatorFilter = &filter;
            if (batching) {
                w->batch.enable = 1;
                w->batch.maxDataBytes = -1;
                w->batch.maxMetaDataBytes = -1;
                w->batch.maxSamples = 8;
                w->batch.maxFlushDelay = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
            }
        };
    } else {
        a->adjustWriterRecord = [&](PRESPsServiceWriterRW *w) {
            w->enabled.channelCount = 3;
            w->link.locatorFilter = &filter;
        };
    }
    LogCapture log;
    startWriterAndReader(log);
    ASSERT_FALSE(HasFatalFailure());
    if (throughProperty) {
        /* the creator's setting is gone */
        std::memset(expressions, 'x', sizeof expressions);
        std::memset(channels, 0, sizeof channels);
        std::memset(&filter, 0, sizeof filter);
    }

    const std::vector<uint32_t> all = {kWriter, kWriter + 0x100u, kWriter + 0x200u,
                                       kWriter + 0x300u};
    EXPECT_TRUE(within(10000, [&] { return readerChannels() == all; }))
        << channelsText() << "\n"
        << log.text();
    const RemoteChannels r = remoteChannelsOfWriter();
    ASSERT_TRUE(r.found);
    EXPECT_EQ(4, r.channelCount) << "three live channels and the answer session";
    EXPECT_EQ(kChannelFilter, r.filterName);
    EXPECT_EQ((std::vector<std::string>{"id = 0", "id = 1", "id = 2"}), r.expressions);
    EXPECT_EQ((std::vector<uint32_t>{sockets[0].port(), sockets[1].port(), sockets[2].port()}),
              r.ports);

    if (batching) {
        /* 0, 1, 2, 1 in one flush: channel 1's batch holds two samples,
         * the others one each, each batch on its channel's socket */
        for (linkwriter::ReaderSocket &s : sockets) (void)dataArrives(s, 0, 300);
        for (uint32_t value : {0u, 1u, 2u, 1u}) {
            int32_t reason = 0;
            ASSERT_EQ(
                1, PRESPsWriter_writeBatchInternal(reinterpret_cast<PRESPsWriter *>(writer),
                                                   &reason, PRES_PS_WRITER_BATCH_WRITE, -1, nullptr,
                                                   nullptr, &value, nullptr, nullptr, a->worker))
                << reason << log.text();
        }
        for (uint32_t j = 0; j < 3; ++j) {
            EXPECT_FALSE(dataArrives(sockets[j], kWriter + (j << 8), 300))
                << "before the flush " << j;
        }
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(reinterpret_cast<PRESPsWriter *>(writer),
                                                     &reason, 1, a->worker))
            << reason << log.text();
        for (uint32_t j = 0; j < 3; ++j) {
            EXPECT_TRUE(dataArrives(sockets[j], kWriter + (j << 8), 5000, kDataBatch))
                << "channel " << j;
        }
        EXPECT_EQ(std::string::npos, log.text().find("discarded")) << log.text();
    } else {
        /* each value goes on the channel whose filter takes it, and only there */
        for (uint32_t value = 0; value < 3; ++value) {
            SCOPED_TRACE(value);
            for (linkwriter::ReaderSocket &s : sockets) (void)dataArrives(s, 0, 300);
            int32_t reason = 0;
            ASSERT_TRUE(a->writeValue(writer, value, &reason)) << reason << log.text();
            for (uint32_t j = 0; j < 3; ++j) {
                EXPECT_EQ(j == value,
                          dataArrives(sockets[j], kWriter + (j << 8), j == value ? 5000 : 1000))
                    << "channel " << j;
            }
        }
    }

    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    /* a's capture: the writer's announcement (DATA of the publication
     * announcer 0x3c2) carries the locator filter parameter; a batching
     * writer's DATA_BATCH of each channel holds that channel's samples;
     * nothing in either capture is malformed */
    const std::string ids = tsharkRun(
        capturePaths[0], "-Y 'rtps.sm.wrEntityId == 0x000003c2' -T fields -e rtps.param.id");
    EXPECT_NE(std::string::npos, ids.find("0x8006")) << ids;
    for (uint32_t j = 0; batching && j < 3; ++j) {
        char filterText[160];
        std::snprintf(filterText, sizeof filterText,
                      "-Y 'rtps.sm.id == 0x18 && rtps.sm.wrEntityId == 0x%08x' -T fields -e "
                      "rtps.data_batch.sample_count",
                      static_cast<unsigned>(kWriter + (j << 8)));
        /* a batch the reader asked for again is sent again, whole */
        const std::string counts = tsharkRun(capturePaths[0], filterText);
        const std::string expected = j == 1 ? "2" : "1";
        std::vector<std::string> lines;
        for (size_t at = 0, end; at < counts.size(); at = end + 1) {
            end = counts.find('\n', at);
            if (end == std::string::npos) end = counts.size();
            lines.push_back(counts.substr(at, end - at));
        }
        EXPECT_FALSE(lines.empty()) << j;
        for (const std::string &line : lines) EXPECT_EQ(expected, line) << j << ": " << counts;
    }
    for (const std::string &path : capturePaths) {
        int status = -1;
        EXPECT_EQ("", tsharkRun(path, "-Y '_ws.malformed || _ws.expert.severity == error'", &status))
            << path;
        EXPECT_EQ(0, status) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, TwoParticipantChannelDiscovery,
                         ::testing::Values(ChannelSetting{true, false},
                                           ChannelSetting{false, false},
                                           ChannelSetting{true, true}),
                         [](const ::testing::TestParamInfo<ChannelSetting> &i) {
                             return std::string(i.param.throughProperty
                                                    ? "FromTheWritersProperty"
                                                    : "PutIntoTheWritersRecord") +
                                    (i.param.batching ? "Batching" : "");
                         });

}  // namespace

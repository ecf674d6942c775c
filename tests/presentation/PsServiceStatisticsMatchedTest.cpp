/* The protocol statuses toward one matched remote endpoint, set and read
 * back on a real service: a writer's matched subscription status and a
 * reader's matched publication status, for remote endpoints registered
 * with either the best-effort or the reliable service only (as the
 * linking registers each pair with one of them), then a clearing get. */
#include "presentation/PsServiceEndpoint.h"

#include "PsServiceLinkReaderFixture.h"
#include "PsServiceLinkWriterFixture.h"
#include "StatusWordsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

/* ------------------------------------------------------------------------
 * Writers */

constexpr int kWriterCounters = 30;
/* The sent heartbeat pairs (count, bytes; each with its change): the
 * reliable writer's own events may send more between the steps. */
bool isHeartbeatWord(int k) { return k >= 8 && k < 12; }

class PsServiceStatisticsMatchedWriterTest : public linkwriter::PsServiceLinkWriterFixture {
protected:
    /* An enabled reliable writer linked with one remote reader. */
    PRESPsWriter *linkedWriter(uint32_t writerOid, uint32_t readerOid, bool readerReliable)
    {
        const REDAWeakReference wr = makeWriter(writerOid, true);
        PRESPsWriter *handle = nullptr;
        withWriter(wr, [&](PRESPsServiceWriterRW *rw) { handle = &rw->writer; });
        RemoteReader d;
        d.oid = readerOid;
        d.reliable = readerReliable;
        d.port = unread.port();
        const REDAWeakReference reader = addRemoteReader(d);
        LogCapture log;
        EXPECT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
        return handle;
    }

    linkwriter::ReaderSocket unread;
};

/* Set then get gives the counters set, whichever writer service has the
 * remote reader; a clearing get keeps the totals and zeroes the changes. */
TEST_F(PsServiceStatisticsMatchedWriterTest, MatchedSubscriptionSetThenGetAndAClearingGet)
{
    struct Case {
        const char *name;
        uint32_t writerOid, readerOid;
        bool readerReliable; /* reliable: the reliable service has it, else the best-effort one */
    } const cases[] = {
        {"reliable remote reader", 0x80000003u, 0x80000004u, true},
        {"best-effort remote reader", 0x80000103u, 0x80000104u, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsWriter *w = linkedWriter(c.writerOid, c.readerOid, c.readerReliable);
        ASSERT_NE(nullptr, w);
        const MIGRtpsGuid remote = guidOf(c.readerOid);
        PRESMatchedSubscriptionProtocolStatus set;
        std::memset(&set, 0, sizeof set);
        fillWords(&set, kWriterCounters, [](int k) { return 1000u + k; });
        ASSERT_EQ(1, PRESPsWriter_setMatchedSubscriptionDataWriterProtocolStatus(w, &set, &remote,
                                                                                 worker));
        PRESMatchedSubscriptionProtocolStatus got, cleared;
        ASSERT_EQ(1, PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(w, &got, &remote,
                                                                                 1, worker));
        ASSERT_EQ(1, PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(
                         w, &cleared, &remote, 0, worker));
        for (int k = 0; k < kWriterCounters; ++k) {
            SCOPED_TRACE("word " + std::to_string(k));
            const uint64_t total = 1000u + (k & ~1);
            if (isHeartbeatWord(k)) {
                EXPECT_GE(word(got, k), 1000u + k);
                EXPECT_GE(word(cleared, k), k % 2 == 0 ? total : 0u);
                continue;
            }
            EXPECT_EQ(1000u + k, word(got, k));
            EXPECT_EQ(k % 2 == 0 ? total : 0u, word(cleared, k)); /* odd words: changes */
        }
    }
}

/* ------------------------------------------------------------------------
 * Readers */

constexpr int kPairWords = 26;
constexpr int32_t kTransient = 2;

class PsServiceStatisticsMatchedReaderTest : public linkreader::PsServiceLinkReaderFixture {
protected:
    /* An enabled reader linked with one remote writer. */
    PRESPsReader *linkedReader(const LocalReader &d, const RemoteWriter &remote)
    {
        const REDAWeakReference wr = makeReader(d);
        PRESPsReader *handle = nullptr;
        withReader(wr, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
        const REDAWeakReference writer = addRemoteWriter(remote);
        LogCapture log;
        EXPECT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
        return handle;
    }
};

/* Set then get gives the 13 pairs and the uncommitted count set: for a
 * reader of either kind, and for a reliable reader with a delegated
 * best-effort side, whose ordinary remote writers only that side has. A
 * clearing get keeps the totals and zeroes the changes. */
TEST_F(PsServiceStatisticsMatchedReaderTest, MatchedPublicationSetThenGetAndAClearingGet)
{
    struct Case {
        const char *name;
        uint32_t readerOid, writerOid;
        bool reliable;
        bool delegated; /* transient, delegating reliability */
    } const cases[] = {
        {"reliable reader", 0x80000004u, 0x80000003u, true, false},
        {"best-effort reader", 0x80000104u, 0x80000103u, false, false},
        {"delegated reliable reader", 0x80000204u, 0x80000203u, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LocalReader d;
        d.oid = c.readerOid;
        d.reliable = c.reliable;
        RemoteWriter remote;
        remote.oid = c.writerOid;
        remote.reliable = c.reliable;
        if (c.delegated) {
            d.durability = kTransient;
            d.properties = linkreader::kDelegate;
            remote.durability = kTransient;
        }
        PRESPsReader *r = linkedReader(d, remote);
        ASSERT_NE(nullptr, r);
        const MIGRtpsGuid writer = guidOf(c.writerOid);
        PRESMatchedPublicationProtocolStatus set;
        std::memset(&set, 0, sizeof set);
        fillWords(&set, kPairWords, [](int k) { return 500u + k; });
        set.uncommittedSampleCount = 6;
        ASSERT_EQ(1, PRESPsReader_setMatchedPublicationDataReaderProtocolStatus(r, &set, &writer,
                                                                                worker));
        PRESMatchedPublicationProtocolStatus got, cleared;
        ASSERT_EQ(1, PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(r, &got, &writer, 1,
                                                                                worker));
        ASSERT_EQ(1, PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(
                         r, &cleared, &writer, 0, worker));
        for (int k = 0; k < kPairWords; ++k) {
            SCOPED_TRACE("word " + std::to_string(k));
            EXPECT_EQ(500u + k, word(got, k));
            EXPECT_EQ(k % 2 == 0 ? 500u + k : 0u, word(cleared, k)); /* odd words: changes */
        }
        EXPECT_EQ(6, got.uncommittedSampleCount);
    }
}

}  // namespace

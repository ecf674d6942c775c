/* The protocol statuses toward one matched remote endpoint, set and read
 * back on a real service: a writer's matched subscription status, for
 * remote readers registered with either the best-effort or the reliable
 * service only (as the linking registers each pair with one of them),
 * then a clearing get. */
#include "presentation/PsServiceEndpoint.h"

#include "PsServiceLinkWriterFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

/* Sets the first count 64-bit words of status to f(k), k = 0 .. count-1. */
template <typename Status, typename F>
void fillWords(Status *status, int count, F f)
{
    for (int k = 0; k < count; ++k) {
        const uint64_t v = f(k);
        std::memcpy(reinterpret_cast<char *>(status) + k * 8, &v, 8);
    }
}
template <typename Status>
uint64_t word(const Status &status, int k)
{
    uint64_t v;
    std::memcpy(&v, reinterpret_cast<const char *>(&status) + k * 8, 8);
    return v;
}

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

}  // namespace

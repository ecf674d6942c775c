/* A reliable writer of several history sessions (here the default one and
 * the topic-query answers' one), matched through the real reliable writer
 * service with remote readers on 127.0.0.1: the service reports the
 * acknowledgment mode of each session's writer on its own, and the
 * writer-wide keep-duration state (the mode and the count the write road
 * paces by) holds while any session has a reader sending no positive
 * acknowledgments, whatever another session reports later. */
#include "PsWriterRemoteReaderFixture.h"

#include <gtest/gtest.h>

namespace {

class PsWriterSessionAckMode : public PsWriterRemoteReader {
protected:
    /* A reliable writer dispatching topic queries: two sessions, 0 the
     * default one, 1 the topic-query answers'. */
    PRESPsWriter *twoSessionWriter(uint32_t oid)
    {
        return enabledWriter(
            oid, true, [](PRESPsServiceWriterRW *rw) { rw->qos.topicQueryDispatch.enable = 1; });
    }

    /* The writer-wide state: {keepDurationMode, the write road's count}. */
    std::pair<int32_t, int32_t> writerWide(PRESPsWriter *writer)
    {
        std::pair<int32_t, int32_t> v{-1, -1};
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *w) {
            v = {w->keepDurationMode, w->blocking.disabledPositiveAckReaderCount};
        });
        return v;
    }
};

/* Each case matches its readers in order and expects the writer-wide
 * state after the last one. */
TEST_F(PsWriterSessionAckMode, AnySessionWithANonAckingReaderKeepsTheWriterInKeepDurationMode)
{
    struct Match {
        int32_t session;
        bool nonAcking;
    };
    struct Case {
        const char *name;
        uint32_t oid;
        Match matches[2];
        int32_t expected; /* mode and count */
    } const cases[] = {
        {"non-acking on 0, then acking on the topic-query session",
         0x00010002u,
         {{0, true}, {1, false}},
         1},
        {"acking on the topic-query session, then non-acking on 0",
         0x00020002u,
         {{1, false}, {0, true}},
         1},
        {"non-acking on the topic-query session, then acking on 0",
         0x00030002u,
         {{1, true}, {0, false}},
         1},
        {"acking on both", 0x00040002u, {{0, false}, {1, false}}, 0},
    };
    uint32_t readerOid = 0x00000A07u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsWriter *w = twoSessionWriter(c.oid);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(2, recordOf(w)->sessions.count);
        for (const Match &m : c.matches) {
            ASSERT_NO_FATAL_FAILURE(matchReader(w, m.session, readerOid, m.nonAcking));
            readerOid += 0x100u;
        }
        const std::pair<int32_t, int32_t> v = writerWide(w);
        EXPECT_EQ(c.expected, v.first) << "keepDurationMode";
        EXPECT_EQ(c.expected, v.second) << "disabledPositiveAckReaderCount";
    }
}

}  // namespace

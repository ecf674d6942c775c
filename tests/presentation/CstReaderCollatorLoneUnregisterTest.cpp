/* A lone unregister directed at this reader is kept as no sample: its
 * writer leaves the instance, which shows a NOT_ALIVE_NO_WRITERS notice
 * only where that writer was its last. The drop of such an unregister
 * held past a gap the writer then gave up counts lost what the committal
 * would have shown. */
#include "presentation/CstReaderCollatorImpl.h"

#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"

#include <gtest/gtest.h>

namespace {

using jixtest::Datagram;
using jixtest::dataOf;
using Outcome = jixtest::NewDataOutcome;

const MIGRtpsGuid W1 = {0x11, 0x22, 0x33, 0x01};
const MIGRtpsGuid W2 = {0x11, 0x22, 0x33, 0x02};

class CstReaderCollatorLoneUnregisterTest : public jixtest::CstReaderCollatorFixture {
protected:
    Outcome receive(PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d, uint32_t sn,
                    uint32_t lead, int32_t now)
    {
        Outcome o;
        const JIXNtpTime at = {now, 0};
        const REDASequenceNumber f = {0, lead};
        const REDASequenceNumber nf = {0, lead == sn ? lead + 1 : lead};
        o.result = PRESCstReaderCollator_newData(queue, &o.available, &o.lost, &o.lostReason,
                                                 &o.rejected, &o.rejectedReason, &o.key, nullptr,
                                                 w, &f, &nf, 1, d.get(), nullptr, nullptr, 0, -1,
                                                 &at, &at, nullptr, nullptr, nullptr);
        return o;
    }
};

/* W1 writes key 2 (with W2 too, or alone), then unregisters it: in order
 * the committal keeps nothing of the unregister, and makes a NOT_ALIVE_
 * NO_WRITERS notice readable only when W1 was the key's last writer. Held
 * past a gap W1 then gives up, the unregister counts lost only then; a
 * dispose counts lost either way (it disposes the instance). */
TEST_F(CstReaderCollatorLoneUnregisterTest, ALoneUnregisterCountsLostOnlyWhereItLeavesNoWriters)
{
    struct Row {
        const char *name;
        int32_t kind; /* 1 unregister, 2 dispose */
        bool anotherWriter;
        int32_t shown; /* readable entries the DATA adds in order */
        int32_t lost;  /* held past a given-up gap */
    };
    const Row rows[] = {
        {"unregister of the last writer", 1, false, 1, 1},
        {"unregister, another writer left", 1, true, 0, 0},
        {"dispose, another writer left", 2, true, 1, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        for (const bool held : {false, true}) {
            SCOPED_TRACE(held ? "held past a given-up gap" : "in order");
            PRESCstReaderCollatorProperty_setDefault(&property);
            property.reliabilityKind = 2;
            property.historyKind = 1;
            create();
            PRESCstReaderCollatorRemoteWriterQueue *w1 = jixtest::remoteWriterOf(queue, W1, 2);
            PRESCstReaderCollatorRemoteWriterQueue *w2 = jixtest::remoteWriterOf(queue, W2, 2);
            ASSERT_NE(nullptr, w1);
            ASSERT_NE(nullptr, w2);
            const JIXNtpTime at = {10, 0};
            ASSERT_EQ(1, receive(w1, dataOf(false, 2, 1, 0, &at), 1, 1, 100).available);
            if (row.anotherWriter) {
                ASSERT_EQ(1, receive(w2, dataOf(false, 2, 1, 0, &at), 1, 1, 100).available);
            }
            const int32_t before = queue->polledCount;
            const JIXNtpTime later = {40, 0};
            if (!held) {
                const Outcome o = receive(w1, dataOf(false, 2, 2, row.kind, &later), 2, 2, 101);
                EXPECT_EQ(1, o.result);
                EXPECT_EQ(row.shown, o.available);
                EXPECT_EQ(before + row.shown, queue->polledCount);
                destroy();
                continue;
            }
            /* 3 is held: 2 is missing, then given up. */
            ASSERT_EQ(1, receive(w1, dataOf(false, 2, 3, row.kind, &later), 3, 2, 101).result);
            Outcome o;
            const JIXNtpTime now = {102, 0};
            const REDASequenceNumber four = {0, 4};
            o.available = PRESCstReaderCollator_lostData(queue, &o.lost, &o.lostReason,
                                                         &o.rejected, &o.rejectedReason, &o.key,
                                                         w1, &four, -1, &now, &now, nullptr,
                                                         nullptr, nullptr);
            EXPECT_EQ(row.lost, o.lost);
            EXPECT_EQ(0, o.rejected);
            EXPECT_EQ(before, queue->polledCount);
            jixtest::expectRecount(queue);
            destroy();
        }
    }
}

}  // namespace

/* The reliable writer's direct answers to one reader that announced only
 * multicast locators: they go to those locators, as they go to a reader's
 * unicast locators when it has some. The multicast locator records of
 * the fixture name sender destinations on 127.0.0.1, so a sink there
 * sees what the writer sends to the reader's multicast locator. */
#include "reliability/SrWriterAckTestSupport.h"

#include "support/Hex.h"

namespace {

constexpr uint32_t kWriter = 0x1a2;
constexpr uint32_t kReader = 0x107;

struct PlaceCase {
    const char *name;
    bool multicast; /* the reader's one locator */
};

class SrWriterMulticastOnlyReaderAnswerTest : public SrWriterAckFixture,
                                              public ::testing::WithParamInterface<PlaceCase> {
protected:
    SrWriterMulticastOnlyReaderAnswerTest() { oid = kWriter; }

    /* Volatile reader kReader of wr acknowledged up to acked, its one
     * locator at sink of the case's kind; the writer's next heartbeat
     * count is 0x42 and what went out so far is drained. */
    REDAWeakReference volatileReaderAt(const REDAWeakReference &wr, uint32_t acked, UdpSink &sink)
    {
        const FixtureLocator l = addLocator(wr, oid, sink.port(), GetParam().multicast);
        const REDAWeakReference r =
            readerAt(wr, kReader, acked, [&](ReaderSetup &s) { s.locators = {l}; });
        onReader(r, [](COMMENDSrWriterServiceRemoteReaderRW &rr) { rr.lateJoinerMode = 2; });
        onWriter(wr, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            w.heartbeatCount = 0x41;
        });
        primeCounts(wr);
        sink.drain(20);
        return r;
    }
    std::string writerId() const { return jixtest::hex("\0\0\x01", 3) + jixtest::hex(&oid, 1); }
};

/* A volatile reader going back, and a new one opening with its reset
 * ACKNACK, get a GAP up to what they are entitled to and a final
 * HEARTBEAT in one message at the reader's locator, whatever its kind,
 * both naming the reader: the answer is this reader's alone, and a GAP
 * heard by the other readers of the group would make them skip samples. */
TEST_P(SrWriterMulticastOnlyReaderAnswerTest, PreemptiveAnswerReachesTheReader)
{
    const struct {
        uint32_t lead;
        uint32_t acked;
        const char *gapFrom; /* little-endian low word of the GAP's start */
    } acks[] = {{3, 7, "03000000"}, {0, 11, "01000000"}};
    for (const auto &a : acks) {
        SCOPED_TRACE(a.lead);
        UdpSink sink;
        const REDAWeakReference wr = writerWith(10, a.acked);
        const REDAWeakReference r = volatileReaderAt(wr, a.acked, sink);
        deliver(r, ackBody(sn(a.lead), 0, {}, 1));
        const std::vector<std::string> messages = sink.messages(200);
        ASSERT_EQ(1u, messages.size());
        const std::vector<std::string> gaps = submessagesOf(messages[0], 0x08);
        ASSERT_EQ(1u, gaps.size());
        const std::string gapHead = "08011c0000000107" + writerId() + "00000000" + a.gapFrom;
        EXPECT_EQ(gapHead, gaps[0].substr(0, gapHead.size()));
        EXPECT_EQ(std::vector<std::string>{"0703" "1c00" "00000107" + writerId() + "00000000"
                                           "01000000" "00000000" "0a000000" "42000000"},
                  submessagesOf(messages[0], 0x07));
        decodesInTshark(messages, "0x08", "multicast_only_preemptive");
        const COMMENDSrWriterServiceRemoteReaderRW rr = readerRW(r);
        EXPECT_EQ(1u, rr.statistics.sent_gap_count);
        EXPECT_EQ(1u, rr.statistics.sent_heartbeat_count);
        ++oid;
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, SrWriterMulticastOnlyReaderAnswerTest,
                         ::testing::Values(PlaceCase{"UnicastOnly", false},
                                           PlaceCase{"MulticastOnly", true}),
                         [](const ::testing::TestParamInfo<PlaceCase> &i) { return i.param.name; });

}  // namespace

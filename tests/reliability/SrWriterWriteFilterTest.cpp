/* The reliable write's content-filter path and the inline QoS the sample
 * keeps (SrWriterWriteFixture.h): the filter signatures each destination
 * gets, the GAPs of rejected samples, and the inline QoS buffers. */
#include "SrWriterWriteFixture.h"

#include <gtest/gtest.h>

namespace {

/* Reads a little-endian 16-bit value. */
uint32_t le16(const std::string &b, size_t at)
{
    return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
}

/* Returns: what tshark prints of fields (its -T fields -e list) for
 * messages, or "" without tshark. */
std::string tsharkFields(const std::vector<std::string> &messages, const std::string &fields,
                         const char *name)
{
    if (!tsharkAvailable()) return std::string();
    const TsharkDissection d = tsharkDissect(messages, name, "-T fields " + fields, false);
    EXPECT_TRUE(d.written);
    EXPECT_EQ(0, d.status);
    return d.fields;
}

class SrWriterWriteFilterTest : public SrWriterWriteTest {
protected:
    void SetUp() override
    {
        SrWriterWriteTest::SetUp();
        ASSERT_EQ(1, COMMENDFilterStatus_init(&filter, 8));
    }
    void TearDown() override
    {
        COMMENDFilterStatus_finalize(&filter);
        SrWriterWriteTest::TearDown();
    }
    /* Marks filter index evaluated, with the sample passing or not. */
    void result(int index, bool passes)
    {
        filter.state &= ~(1u << index);
        if (passes) {
            filter.status &= ~(1u << index);
        } else {
            filter.status |= 1u << index;
        }
    }
    /* Two readers at l: filter index 0 passes the sample, 1 rejects it.
     * Returns: {passing, rejecting}. */
    std::pair<REDAWeakReference, REDAWeakReference> passAndReject(const REDAWeakReference &w,
                                                                  const FixtureLocator &l)
    {
        const REDAWeakReference passing = reader(w, l, 0x107, 0);
        const REDAWeakReference rejecting = reader(w, l, 0x207, 1);
        result(0, true);
        result(1, false);
        return {passing, rejecting};
    }
    COMMENDFilterStatus filter;
};

/* The content-filter parameter of a DATA, from its id on. */
std::string filterParameterOf(const Submessage &data)
{
    const std::string qos = data.body.substr(20);
    const size_t at = kKeyHashQosLength - 4;
    if (qos.size() < at + 4 || le16(qos, at) != 0x0055) return std::string();
    return qos.substr(at, 4 + le16(qos, at + 2));
}

TEST_F(SrWriterWriteFilterTest, PassAndRejectAtOneDestinationGiveOneDataWithBothSignatures)
{
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter();
    const FixtureLocator l = destination(w, sink);
    const std::pair<REDAWeakReference, REDAWeakReference> readers = passAndReject(w, l);
    const REDAWeakReference passing = readers.first;
    const REDAWeakReference rejecting = readers.second;
    TestSample sample(1);
    ASSERT_EQ(1, write(w, sample, &filter));
    EXPECT_EQ(std::vector<std::string>(), startedServiceCursors());
    const std::vector<std::string> got = sink.messages(waitMs());
    ASSERT_EQ(1u, got.size());
    const std::vector<Submessage> subs = submessagesOf(got[0]);
    const Submessage *data = find(subs, SM_DATA);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(0u, be32(data->body, 4)); /* no particular reader */
    const std::string p = filterParameterOf(*data);
    ASSERT_EQ(48u, p.size());
    EXPECT_EQ(44u, le16(p, 2));
    EXPECT_EQ(1u, le32(p, 4));
    EXPECT_EQ(0x80000000u, le32(p, 8));
    EXPECT_EQ(2u, le32(p, 12));
    const COMMENDSrWriterServiceRemoteReaderRW rp = readerRW(passing);
    const COMMENDSrWriterServiceRemoteReaderRW rr = readerRW(rejecting);
    EXPECT_EQ(0, std::memcmp(&p[16], rp.filterSignature, 16));
    EXPECT_EQ(0, std::memcmp(&p[32], rr.filterSignature, 16));
    /* Each rejecting reader carries its own count. */
    EXPECT_EQ(0u, rp.statistics.filtered_sample_count);
    EXPECT_EQ(1u, rr.statistics.filtered_sample_count);
    EXPECT_EQ(1u, writerRW(w).statistics.filtered_sample_count);
    EXPECT_EQ(1u, locatorRW(l).statisticsBlock.filtered_sample_count);
    /* The sample keeps one signature, length 28, then the sentinel. */
    ASSERT_EQ(kKeyHashQosLength - 4 + 36, sample.s.base.inlineQos.length);
    const std::string kept = sample.inlineQos().substr(kKeyHashQosLength - 4);
    EXPECT_EQ(0x0055u, le16(kept, 0));
    EXPECT_EQ(28u, le16(kept, 2));
    EXPECT_EQ(0x80000000u, le32(kept, 8));
    EXPECT_EQ(1u, le32(kept, 12));
    EXPECT_EQ(0x0001u, le16(kept, 32));
    EXPECT_EQ(kKeyHashQosLength - 4 + 16, sample.s.signatureOffset);
    if (decodesInTshark(got, "0x15", "srw_write_filter")) {
        const std::string fields = tsharkFields(
            got, "-e rtps.filter_bitmap -e rtps.filter_signature", "srw_write_filter_fields");
        EXPECT_NE(std::string::npos, fields.find("0x80000000")) << fields;
        EXPECT_NE(std::string::npos, fields.find("101112131415161718191a1b1c1d1e1f")) << fields;
        EXPECT_NE(std::string::npos, fields.find("202122232425262728292a2b2c2d2e2f")) << fields;
    }
}

TEST_F(SrWriterWriteFilterTest, OnePassingReaderGetsItsGuidAndAOneSignatureParameter)
{
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter();
    const FixtureLocator l = destination(w, sink);
    reader(w, l, 0x107, 3);
    result(3, true);
    TestSample sample(1);
    ASSERT_EQ(1, write(w, sample, &filter));
    std::vector<Submessage> subs;
    ASSERT_NO_FATAL_FAILURE(oneMessage(sink, &subs));
    const Submessage *data = find(subs, SM_DATA);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(0x107u, be32(data->body, 4));
    const std::string p = filterParameterOf(*data);
    ASSERT_EQ(32u, p.size());
    EXPECT_EQ(28u, le16(p, 2));
    EXPECT_EQ(0x80000000u, le32(p, 8));
    EXPECT_EQ(1u, le32(p, 12));
}

TEST_F(SrWriterWriteFilterTest, AllRejectingSendsNothingAndTheNextSampleComesAfterItsGap)
{
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter();
    setAvailable(w, 0, 1);
    const FixtureLocator l = destination(w, sink);
    const REDAWeakReference r = reader(w, l, 0x107, 0);
    result(0, false);
    TestSample first(1);
    ASSERT_EQ(1, write(w, first, &filter));
    EXPECT_TRUE(sink.messages(waitMs()).empty());
    EXPECT_EQ(0u, locatorRW(l).highestSnAnnounced.low);
    EXPECT_EQ(1u, readerRW(r).statistics.filtered_sample_count);
    /* Nothing was sent: the sample keeps its inline QoS as it came. */
    result(0, true);
    TestSample second(2);
    ASSERT_EQ(1, write(w, second, &filter));
    const std::vector<std::string> got = sink.messages(waitMs());
    ASSERT_EQ(2u, got.size());
    const std::vector<Submessage> gap = submessagesOf(got[0]);
    const Submessage *g = find(gap, SM_GAP);
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(1u, le32(g->body, 12)); /* gapStart 1 */
    EXPECT_EQ(2u, le32(g->body, 20)); /* set base 2 */
    EXPECT_EQ(1, countOf(submessagesOf(got[1]), SM_DATA));
    EXPECT_EQ(2u, locatorRW(l).highestSnAnnounced.low);
    decodesInTshark(got, "0x08", "srw_write_filter_gap");
}

TEST_F(SrWriterWriteFilterTest, AllRejectingWithVirtualHeartbeatsSendsTheGapOfThatSample)
{
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter(
        1, 0, [](COMMENDSrWriterServiceWriterProperty &p) { p.samplesPerVirtualHeartbeat = 100; });
    setAvailable(w, 3, 1);
    const FixtureLocator l = destination(w, sink);
    reader(w, l, 0x107, 0);
    result(0, false);
    TestSample sample(4);
    ASSERT_EQ(1, write(w, sample, &filter));
    std::vector<Submessage> subs;
    ASSERT_NO_FATAL_FAILURE(oneMessage(sink, &subs));
    EXPECT_EQ(0, countOf(subs, SM_DATA));
    const Submessage *g = find(subs, SM_GAP);
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(4u, le32(g->body, 12));
    EXPECT_EQ(5u, le32(g->body, 20));
    EXPECT_EQ(4u, locatorRW(l).highestSnAnnounced.low);
    EXPECT_EQ(4u, locatorRW(l).highestSnSent.low);
}

TEST_F(SrWriterWriteFilterTest, ANearlyFullInlineQosTakesTheGatheredPathWithAWarning)
{
    ScopedCommendMasks masks(0xFFFF, 0x3);
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter();
    const FixtureLocator l = destination(w, sink);
    passAndReject(w, l);
    /* Room for the sentinel's place plus 16 n + 19 octets: one short. */
    TestSample sample(1, kKeyHashQosLength - 4 + 16 * 2 + 19);
    const std::string qosBefore = sample.qos;
    LogCapture log;
    ASSERT_EQ(1, write(w, sample, &filter));
    EXPECT_TRUE(log.contains("no room in the inline QoS")) << log.text();
    std::vector<Submessage> subs;
    ASSERT_NO_FATAL_FAILURE(oneMessage(sink, &subs));
    const Submessage *data = find(subs, SM_DATA);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ("", filterParameterOf(*data));
    EXPECT_EQ(qosBefore, sample.qos);
    EXPECT_EQ(kKeyHashQosLength, sample.s.base.inlineQos.length);
    EXPECT_EQ(0u, writerRW(w).statistics.filtered_sample_count);
}

TEST_F(SrWriterWriteFilterTest, ASampleWithoutInlineQosGetsABufferOfItsPool)
{
    REDAFastBufferPoolProperty pp = {{2, -1, -1}, 0, 0, 0};
    REDAFastBufferPool *pool = REDAFastBufferPool_new(256, 8, &pp);
    ASSERT_NE(nullptr, pool);
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter();
    const FixtureLocator l = destination(w, sink);
    passAndReject(w, l);
    TestSample sample(1, 0, false);
    sample.s.inlineQosPool = pool;
    sample.s.inlineQosPoolBufferSize = 256;
    ASSERT_EQ(1, write(w, sample, &filter));
    EXPECT_EQ(nullptr, sample.s.inlineQosStream);
    ASSERT_NE(nullptr, sample.s.base.inlineQos.pointer);
    std::vector<Submessage> subs;
    ASSERT_NO_FATAL_FAILURE(oneMessage(sink, &subs));
    const Submessage *data = find(subs, SM_DATA);
    ASSERT_NE(nullptr, data);
    ASSERT_NE(0, data->flags & 0x2);
    const std::string qos = data->body.substr(20);
    EXPECT_EQ(0x0055u, le16(qos, 0));
    EXPECT_EQ(44u, le16(qos, 2));
    EXPECT_EQ(0x0001u, le16(qos, 48));
    /* Kept: the one-signature parameter at offset 0. */
    EXPECT_EQ(36, sample.s.base.inlineQos.length);
    EXPECT_EQ(16, sample.s.signatureOffset);
    REDAFastBufferPool_returnBuffer(pool, sample.s.base.inlineQos.pointer);
    REDAFastBufferPool_delete(pool);
}

/* A sample without inline QoS whose filtering destination leaves no
 * filter information in it (its reader's filter was not evaluated, so no
 * signature is written) leaves as it came: no inline QoS, and the pool's
 * buffer back, so that the caller, which knows of no buffer, has the next
 * sample served from the same one-buffer pool. */
TEST_F(SrWriterWriteFilterTest, ASampleWithoutInlineQosGivesThePoolBufferBackWhenNothingStays)
{
    REDAFastBufferPoolProperty pp = {{1, 1, 0}, 0, 0, 0};
    REDAFastBufferPool *pool = REDAFastBufferPool_new(256, 8, &pp);
    ASSERT_NE(nullptr, pool);
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter();
    const FixtureLocator l = destination(w, sink);
    reader(w, l, 0x107, 0); /* filter index 0, never evaluated */
    for (uint32_t k = 1; k <= 2; ++k) {
        TestSample sample(k, 0, false);
        sample.s.inlineQosPool = pool;
        sample.s.inlineQosPoolBufferSize = 256;
        ASSERT_EQ(1, write(w, sample, &filter)) << "sample " << k;
        EXPECT_EQ(nullptr, sample.s.base.inlineQos.pointer) << "sample " << k;
        EXPECT_EQ(0, sample.s.base.inlineQos.length) << "sample " << k;
        EXPECT_EQ(0, sample.s.base.flags & 0x2) << "sample " << k;
        EXPECT_EQ(nullptr, sample.s.inlineQosStream) << "sample " << k;
        EXPECT_EQ(1u, sink.messages(waitMs()).size()) << "sample " << k;
    }
    void *buffer = REDAFastBufferPool_getBuffer(pool);
    EXPECT_NE(nullptr, buffer) << "the pool's buffer came back";
    if (buffer != nullptr) REDAFastBufferPool_returnBuffer(pool, buffer);
    REDAFastBufferPool_delete(pool);
}

/* A sample with an inline-QoS list of its own but no stream over it (as
 * the publication service hands samples on: the list lies in a buffer of
 * its own size, the history's or the writer's) reaches a filtering
 * destination with that list, then the content-filter information, then
 * one sentinel; the list's buffer is never written and the sample's list
 * (pointer, length, Q flag, octets) comes back as it came, the pool's
 * buffer returned. A lone sentinel (the writer's list end) is such a list
 * too. */
TEST_F(SrWriterWriteFilterTest, AListOfTheSamplesOwnIsCopiedBeforeTheFilterInformation)
{
    const std::string keyHash = [] {
        std::string k("\x70\x00\x10\x00", 4);
        for (int i = 0; i < 16; ++i) k += static_cast<char>(0xa0 + i);
        return k;
    }();
    const std::string sentinel("\x01\x00\x01\x00", 4);
    struct Case {
        const char *name;
        std::string parameters; /* the list without its sentinel */
    };
    const Case cases[] = {{"a key hash", keyHash}, {"a lone sentinel", ""}};
    REDAFastBufferPoolProperty pp = {{1, 1, -1}, 0, 0, 0};
    REDAFastBufferPool *pool = REDAFastBufferPool_new(256, 8, &pp);
    ASSERT_NE(nullptr, pool);
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter();
    const FixtureLocator l = destination(w, sink);
    passAndReject(w, l);
    uint32_t sn = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string list = c.parameters + sentinel;
        /* exactly the list: ASan sees any write past it */
        std::unique_ptr<char[]> own(new char[list.size()]);
        std::memcpy(own.get(), list.data(), list.size());
        TestSample sample(++sn, 0, false);
        sample.s.base.flags = static_cast<uint8_t>(sample.s.base.flags | 0x2);
        sample.s.base.inlineQos.pointer = own.get();
        sample.s.base.inlineQos.length = static_cast<int32_t>(list.size());
        sample.s.inlineQosPool = pool;
        sample.s.inlineQosPoolBufferSize = 256;
        ASSERT_EQ(1, write(w, sample, &filter));
        EXPECT_EQ(own.get(), sample.s.base.inlineQos.pointer);
        EXPECT_EQ(static_cast<int32_t>(list.size()), sample.s.base.inlineQos.length);
        EXPECT_NE(0, sample.s.base.flags & 0x2);
        EXPECT_EQ(list, std::string(own.get(), list.size()));
        EXPECT_EQ(nullptr, sample.s.inlineQosStream);
        /* the pool's one buffer is back */
        void *back = REDAFastBufferPool_getBuffer(pool);
        EXPECT_NE(nullptr, back);
        if (back != nullptr) REDAFastBufferPool_returnBuffer(pool, back);

        const std::vector<std::string> got = sink.messages(waitMs());
        ASSERT_EQ(1u, got.size());
        const std::vector<Submessage> subs = submessagesOf(got[0]);
        const Submessage *data = find(subs, SM_DATA);
        ASSERT_NE(nullptr, data);
        ASSERT_NE(0, data->flags & 0x2);
        const std::string qos = data->body.substr(20);
        ASSERT_GE(qos.size(), c.parameters.size() + 48 + 4);
        EXPECT_EQ(c.parameters, qos.substr(0, c.parameters.size()));
        const std::string p = qos.substr(c.parameters.size(), 48);
        EXPECT_EQ(0x0055u, le16(p, 0));
        EXPECT_EQ(44u, le16(p, 2));
        EXPECT_EQ(0x80000000u, le32(p, 8));
        EXPECT_EQ(2u, le32(p, 12));
        EXPECT_EQ(sentinel, qos.substr(c.parameters.size() + 48, 4));
        decodesInTshark(got, "0x15", "srw_write_own_list");
    }
    REDAFastBufferPool_delete(pool);
}

}  // namespace

/* The best-effort write, lazy GAPs, liveliness and statistics: what goes
 * on the wire (captured per destination, carried over a UDP socket pair
 * on 127.0.0.1 and dissected by tshark where the bytes matter) and what is
 * counted. */
#include "BeWriterServiceTestSupport.h"

#include "reliability/FilterStatus.h"
#include "reliability/WorkerStat.h"

#include "support/LogCapture.h"
#include "support/LoopbackDatagrams.h"
#include "support/PcapWriter.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

using namespace betest;

namespace {

constexpr uint32_t kOid = 0x1c2;

/* Inline-QoS buffers for a sample that has none of its own, taken from a
 * pool made for it and deleted with this. */
struct InlineQosPool {
    explicit InlineQosPool(TestSample &s)
    {
        REDAFastBufferPoolProperty pp = {{1, -1, -1}, 0, 1, 0};
        pool = REDAFastBufferPool_new(256, 8, &pp);
        EXPECT_NE(nullptr, pool);
        s.s.inlineQosPool = pool;
        s.s.inlineQosPoolBufferSize = 256;
        s.s.base.inlineQos.pointer = nullptr;
    }
    ~InlineQosPool() { REDAFastBufferPool_delete(pool); }
    InlineQosPool(const InlineQosPool &) = delete;
    InlineQosPool &operator=(const InlineQosPool &) = delete;
    REDAFastBufferPool *pool = nullptr;
};

class BeWriterWriteTest : public BeWriterFixture {
protected:
    /* Writes s on wr with the filter results of count readers: state marks
     * the results not valid, status those that reject (bit i: reader i).
     * Returns: the write's result, 0 when the results cannot be made. */
    int writeWithFilter(const REDAWeakReference &wr, TestSample &s, int32_t count, uint32_t state,
                        uint32_t status)
    {
        COMMENDFilterStatus filter;
        EXPECT_TRUE(COMMENDFilterStatus_init(&filter, count));
        filter.state = state;
        filter.status = status;
        const int ok = write(wr, s, &filter);
        COMMENDFilterStatus_finalize(&filter);
        return ok;
    }

    COMMENDWriterProtocolStatistics writerStats(const REDAWeakReference &wr, int32_t clear = 0)
    {
        COMMENDWriterProtocolStatistics s;
        EXPECT_TRUE(
            service->table.getLocalWriterStatistics(&service->table, &s, &wr, clear, worker));
        return s;
    }
    COMMENDMatchedSubscriptionStatistics readerStats(const REDAWeakReference &wr, uint32_t n)
    {
        COMMENDMatchedSubscriptionStatistics s;
        std::memset(&s, 0, sizeof s);
        EXPECT_TRUE(service->table.getMatchedSubscriptionStatistics(&service->table, &s, guidPtr(n),
                                                                    &wr, 0, worker));
        return s;
    }
    /* Datagrams per destination port. */
    static std::map<uint32_t, std::vector<std::string>> byPort(const std::vector<Datagram> &d)
    {
        std::map<uint32_t, std::vector<std::string>> m;
        for (const Datagram &x : d) m[x.port].push_back(x.octets);
        return m;
    }
};

TEST_F(BeWriterWriteTest, NoReadersSendsNothing)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    TestSample s(1);
    EXPECT_TRUE(write(wr, s));
    EXPECT_TRUE(takeCaptured().empty());
    EXPECT_EQ(0u, writerStats(wr).pushed_sample_count);
}

/* N = 16: 40 groups take three messages of 16, 16 and 8 destinations
 * (one pushed count per message on the writer), each destination one
 * DATA, each group and reader counted once. */
TEST_F(BeWriterWriteTest, FortyGroupsTakeThreeMessages)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    for (uint32_t n = 0; n < 40; ++n) ASSERT_TRUE(addUnicastReader(wr, n, 7700 + n));
    TestSample s(1);
    ASSERT_TRUE(write(wr, s));
    const std::vector<Datagram> sent = takeCaptured();
    ASSERT_EQ(40u, sent.size());
    const auto ports = byPort(sent);
    EXPECT_EQ(40u, ports.size());
    for (const auto &entry : ports) {
        ASSERT_EQ(1u, entry.second.size());
        const std::vector<Submessage> sm = submessagesOf(entry.second[0]);
        EXPECT_EQ(1, countOf(sm, SM_DATA)) << entry.first;
        EXPECT_EQ(0, countOf(sm, SM_GAP)) << entry.first;
    }
    const COMMENDWriterProtocolStatistics w = writerStats(wr);
    EXPECT_EQ(3u, w.pushed_sample_count);
    EXPECT_EQ(3u, w.pushed_sample_count_change);
    COMMENDBeWriterServiceGroupRW group;
    ASSERT_TRUE(groupAt(kOid, udp(127, 0, 0, 1, 7739), &group));
    EXPECT_EQ(1u, group.status.pushed_sample_count);
    EXPECT_EQ(1u, readerStats(wr, 39).pushed_sample_count);
    EXPECT_EQ(w.pushed_sample_bytes / 3, readerStats(wr, 0).pushed_sample_bytes);
}

/* A group that last got SN 2 gets GAP [3, 5) before SN 5, sent to its one
 * reader; SN 6 right after needs none; without lazy GAPs none at all. */
TEST_F(BeWriterWriteTest, LazyGapCoversTheSkippedNumbers)
{
    struct Case {
        const char *name;
        int32_t sendFilteredGaps;
        uint32_t first, second;
        int gaps;
    };
    const Case cases[] = {
        {"gap [3, 5)", 1, 2, 5, 1}, {"next number", 1, 2, 3, 0}, {"gaps off", 0, 2, 5, 0}};
    uint32_t oid = kOid;
    for (const Case &c : cases) {
        COMMENDBeWriterServiceWriterProperty p = writerProperty();
        p.sendFilteredGaps = c.sendFilteredGaps;
        const REDAWeakReference wr = createWriter(++oid, &p);
        ASSERT_TRUE(addUnicastReader(wr, 1, 7800 + oid));
        TestSample a(c.first), b(c.second);
        ASSERT_TRUE(write(wr, a));
        takeCaptured();
        ASSERT_TRUE(write(wr, b));
        const std::vector<Datagram> sent = takeCaptured();
        int gaps = 0;
        for (const Datagram &d : sent) {
            for (const Submessage &sm : submessagesOf(d.octets)) {
                if (sm.id != SM_GAP) continue;
                ++gaps;
                EXPECT_EQ(readerGuid(1).objectId, ntohl(le32(sm.body, 0))) << c.name;
                EXPECT_EQ(c.first + 1, le32(sm.body, 12)) << c.name; /* gapStart */
                EXPECT_EQ(c.second, le32(sm.body, 20)) << c.name;    /* bitmap base */
                EXPECT_EQ(0u, le32(sm.body, 24)) << c.name;          /* no bits */
            }
        }
        EXPECT_EQ(c.gaps, gaps) << c.name;
        /* The first write told the new group about [1, 2) as well. */
        const uint64_t total = static_cast<uint64_t>(c.gaps) + (c.sendFilteredGaps ? 1 : 0);
        EXPECT_EQ(total, writerStats(wr).sent_gap_count) << c.name;
        EXPECT_EQ(total, readerStats(wr, 1).sent_gap_count) << c.name;
    }
}

/* 20 readers behind one destination: the lazy GAP goes to each reader,
 * 8 per message (8, 8, 4); a multicast group gets one GAP to the unknown
 * reader. */
TEST_F(BeWriterWriteTest, LazyGapToTwentyReadersIsSplit)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    for (uint32_t n = 0; n < 20; ++n) ASSERT_TRUE(addUnicastReader(wr, n, 7900));
    TestSample a(1), b(4);
    ASSERT_TRUE(write(wr, a));
    takeCaptured();
    ASSERT_TRUE(write(wr, b));
    std::vector<int> perMessage;
    std::set<uint32_t> readers;
    for (const Datagram &d : takeCaptured()) {
        const std::vector<Submessage> sm = submessagesOf(d.octets);
        if (countOf(sm, SM_GAP) > 0) perMessage.push_back(countOf(sm, SM_GAP));
        for (const Submessage &x : sm) {
            if (x.id == SM_GAP) readers.insert(ntohl(le32(x.body, 0)) ^ 0);
        }
    }
    EXPECT_EQ((std::vector<int>{8, 8, 4}), perMessage);
    EXPECT_EQ(20u, writerStats(wr).sent_gap_count);

    const JIXNetioLocator mc = udp(239, 255, 0, 9, 7901);
    ASSERT_TRUE(assertReader(wr, readerGuid(30), readerProperty(nullptr, 0, &mc)));
    TestSample c(9);
    ASSERT_TRUE(write(wr, c));
    int unknownReaderGaps = 0;
    for (const Datagram &d : takeCaptured()) {
        if (d.port != 7901) continue;
        for (const Submessage &x : submessagesOf(d.octets)) {
            if (x.id == SM_GAP) unknownReaderGaps += le32(x.body, 0) == 0;
        }
    }
    EXPECT_EQ(1, unknownReaderGaps); /* [1, 9) to the new multicast group */
}

/* A multicast group's lazy GAP counts its cached readers through the
 * reader cursor it is given, which the write and the agent keep using
 * after it: that cursor is still started when the GAP returns. */
TEST_F(BeWriterWriteTest, AMulticastLazyGapLeavesTheCallersReaderCursorStarted)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const JIXNetioLocator mc = udp(239, 255, 0, 9, 7903);
    ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(nullptr, 0, &mc)));
    COMMENDBeWriterServiceGroupRW group;
    COMMENDWriterGroupKey key;
    ASSERT_TRUE(groupAt(kOid, mc, &group, &key));
    ASSERT_LT(group.refcount, 0);
    group.lastSentSn = REDASequenceNumber_fromInt64(2);
    COMMENDLocalWriterRO ro;
    std::memset(&ro, 0, sizeof ro);
    ro.sendFilteredGaps = 1;
    COMMENDBeWriterServiceWriterRW rw;
    std::memset(&rw, 0, sizeof rw);
    REDACursor *readers = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerCursor[1], &readers,
                                                            nullptr, worker));
    const REDASequenceNumber sn = REDASequenceNumber_fromInt64(5);
    const int sent = COMMENDBeWriterService_sendLazyGap(service, kOid, &ro, &rw, &key, &group,
                                                        readers, &sn, worker);
    const int32_t flags = readers->flags;
    const int32_t epoch = __atomic_load_n(&readers->startEpoch, __ATOMIC_ACQUIRE);
    REDACursor_finish(readers);
    EXPECT_EQ(1, sent);
    EXPECT_NE(0, flags & REDA_CURSOR_FLAG_STARTED) << "the caller's cursor was finished";
    EXPECT_NE(0, epoch) << "the caller's cursor was finished";
    EXPECT_EQ(1u, rw.status.sent_gap_count);
    EXPECT_EQ(1u, group.status.sent_gap_count);
}

/* A reader that leaves a group its other readers keep (it no longer
 * announces that locator) gets no more lazy GAPs through it, and is not
 * counted for them; coming back, it gets one GAP there, as the others. */
TEST_F(BeWriterWriteTest, LazyGapsFollowAReaderOutOfAGroupAndBack)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const JIXNetioLocator shared = udp(127, 0, 0, 1, 7910);
    const JIXNetioLocator own = udp(127, 0, 0, 1, 7911);
    const JIXNetioLocator both[2] = {shared, own};
    ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(both, 2)));
    ASSERT_TRUE(assertReader(wr, readerGuid(2), readerProperty(&shared, 1)));
    struct Step {
        const char *name;
        int locators; /* of reader 1: 1 its own only, 2 both */
        uint32_t sn;
        int gapsAtShared;
        uint64_t reader1Gaps; /* since its assert */
    };
    const Step steps[] = {
        {"both in the group", 2, 1, 0, 0},
        {"reader 1 has left", 1, 3, 1, 1},
        {"reader 1 is back", 2, 5, 2, 2},
    };
    for (const Step &s : steps) {
        ASSERT_TRUE(assertReader(wr, readerGuid(1),
                                 readerProperty(s.locators == 2 ? both : &own, s.locators)))
            << s.name;
        COMMENDBeWriterServiceGroupRW group;
        ASSERT_TRUE(groupAt(kOid, shared, &group)) << s.name;
        EXPECT_EQ(s.locators == 2 ? 2 : 1, group.readerList.size) << s.name;
        takeCaptured();
        TestSample sample(s.sn);
        ASSERT_TRUE(write(wr, sample)) << s.name;
        int gaps = 0;
        for (const Datagram &d : takeCaptured()) {
            if (d.port == shared.port) gaps += countOf(submessagesOf(d.octets), SM_GAP);
        }
        EXPECT_EQ(s.gapsAtShared, gaps) << s.name;
        EXPECT_EQ(s.reader1Gaps, readerStats(wr, 1).sent_gap_count) << s.name;
    }
}

/* The time filter: a reader with 1 s separation gets samples at 100 and
 * 101.5, not the one at 100.5, counted as filtered; a restricted writer
 * does not filter. */
TEST_F(BeWriterWriteTest, TimeFilterSkipsSamplesTooClose)
{
    for (int restrict = 0; restrict < 2; ++restrict) {
        COMMENDBeWriterServiceWriterProperty p = writerProperty();
        p.restrictWriterFilters = restrict;
        const uint32_t oid = kOid + static_cast<uint32_t>(restrict);
        const REDAWeakReference wr = createWriter(oid, &p);
        const JIXNetioLocator l = udp(127, 0, 0, 1, 7950 + static_cast<uint32_t>(restrict));
        COMMENDWriterServiceRemoteReaderProperty rp = readerProperty(&l, 1);
        rp.minimumSeparation = JIXNtpTime{1, 0};
        ASSERT_TRUE(assertReader(wr, readerGuid(1), rp));
        TestSample a(1, 16, 100), b(2, 16, 100), c(3, 16, 101);
        b.s.base.timestamp.frac = 0x80000000u;
        c.s.base.timestamp.frac = 0x80000000u;
        ASSERT_TRUE(write(wr, a));
        ASSERT_TRUE(write(wr, b));
        ASSERT_TRUE(write(wr, c));
        int data = 0;
        for (const Datagram &d : takeCaptured()) data += countOf(submessagesOf(d.octets), SM_DATA);
        EXPECT_EQ(restrict ? 3 : 2, data) << restrict;
        EXPECT_EQ(restrict ? 0u : 1u, writerStats(wr).filtered_sample_count) << restrict;
        EXPECT_EQ(restrict ? 0u : 1u, readerStats(wr, 1).filtered_sample_count) << restrict;
    }
}

/* A group of readers whose filters run at the writer: PID 0x0055 in the
 * sample's inline QoS, bit (31 - j) for the j-th listed reader that
 * accepts, the signatures in the group's order, then the sentinel; the
 * message goes to that group alone. Golden bytes, then tshark. */
TEST_F(BeWriterWriteTest, ContentFilterInformationOnTheWire)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const JIXNetioLocator l = udp(127, 0, 0, 1, 7960);
    for (uint32_t n = 0; n < 2; ++n) {
        COMMENDWriterServiceRemoteReaderProperty rp = readerProperty(&l, 1);
        rp.filterIndex = static_cast<int32_t>(n);
        for (int i = 0; i < 16; ++i)
            rp.filterSignature[i] = static_cast<uint8_t>(0x10 * (n + 1) + i);
        ASSERT_TRUE(assertReader(wr, readerGuid(n), rp));
    }
    ASSERT_TRUE(addUnicastReader(wr, 5, 7961)); /* an unfiltered group */
    TestSample s(1);
    s.s.base.inlineQos.length = 0;
    s.s.inlineQosCapacity = 256;
    {
        /* The sample has no inline QoS of its own: a buffer from its pool. */
        InlineQosPool pool(s);
        /* Both results valid; the reader of index 0 rejects. */
        ASSERT_TRUE(writeWithFilter(wr, s, 2, 0, 0x1));
        EXPECT_EQ(0, s.s.base.flags & 0x2); /* given back as it came */
        EXPECT_EQ(nullptr, s.s.base.inlineQos.pointer);
    }

    const std::vector<Datagram> sent = takeCaptured();
    ASSERT_EQ(2u, sent.size());
    const Datagram &filtered = sent[0].port == 7960 ? sent[0] : sent[1];
    const std::vector<Submessage> sm = submessagesOf(filtered.octets);
    ASSERT_EQ(1, countOf(sm, SM_DATA));
    const Submessage &data = sm.back();
    ASSERT_EQ(SM_DATA, data.id);
    EXPECT_EQ(0x07, data.flags); /* E, Q, D */
    const size_t qosAt =
        4 + (static_cast<uint8_t>(data.body[2]) | (static_cast<uint8_t>(data.body[3]) << 8));
    std::string golden;
    auto u16 = [&](uint16_t v) {
        golden += char(v & 0xFF);
        golden += char(v >> 8);
    };
    auto u32 = [&](uint32_t v) {
        u16(uint16_t(v & 0xFFFF));
        u16(uint16_t(v >> 16));
    };
    u16(0x0055);
    u16(12 + 16 * 2);
    u32(1);
    u32(0x40000000u); /* the second listed reader accepts */
    u32(2);
    for (int n = 0; n < 2; ++n) {
        for (int i = 0; i < 16; ++i) golden += char(0x10 * (n + 1) + i);
    }
    u16(0x0001);
    u16(0);
    ASSERT_GE(data.body.size(), qosAt + golden.size());
    EXPECT_EQ(golden, data.body.substr(qosAt, golden.size()));
    /* The group of two readers is not addressed to one of them. */
    EXPECT_EQ(0u, le32(data.body, 4));

    std::vector<std::string> datagrams = {filtered.octets};
    const std::vector<std::string> received = jixtest::overLoopback(datagrams);
    ASSERT_EQ(datagrams, received);
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    const TsharkDissection d = tsharkDissect(received, "bew_filter", "-T fields -e rtps.param.id");
    ASSERT_TRUE(d.written);
    EXPECT_EQ(0, d.status);
    EXPECT_NE(std::string::npos, d.fields.find("0x0055")) << d.fields;
    EXPECT_EQ("", d.malformed);
    EXPECT_EQ("", d.errors);
}

/* A sample with an inline-QoS list of its own (a key hash) reaches a
 * filtered group with that list, then the content-filter information,
 * then one sentinel, and the unfiltered group with its list as it came;
 * afterwards the sample's list (pointer, length, Q flag, octets) is as
 * it came, for the reliable write that follows. A buffer of the list's
 * own size is copied into one of the pool (it has no room); a buffer as
 * large as the pool's is appended to in place. */
TEST_F(BeWriterWriteTest, AListOfTheSamplesOwnKeepsItsParametersAndComesBackWhole)
{
    struct Case {
        const char *name;
        int32_t capacity; /* of the sample's own buffer */
    };
    const Case cases[] = {{"exactly its list", 24}, {"a pool buffer's size", 256}};
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const JIXNetioLocator l = udp(127, 0, 0, 1, 7965);
    COMMENDWriterServiceRemoteReaderProperty rp = readerProperty(&l, 1);
    rp.filterIndex = 0;
    std::memset(rp.filterSignature, 0x33, sizeof rp.filterSignature);
    ASSERT_TRUE(assertReader(wr, readerGuid(0), rp));
    ASSERT_TRUE(addUnicastReader(wr, 5, 7966));
    REDAFastBufferPoolProperty pp = {{1, -1, -1}, 0, 1, 0};
    REDAFastBufferPool *pool = REDAFastBufferPool_new(256, 8, &pp);
    ASSERT_NE(nullptr, pool);
    uint32_t sn = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestSample s(++sn);
        char own[256] = {};
        const char list[24] = {0x70, 0x00, 0x10, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                               13, 14, 15, 16, 0x01, 0x00, 0x00, 0x00};
        std::memcpy(own, list, sizeof list);
        s.s.base.inlineQos.pointer = own;
        s.s.base.inlineQos.length = sizeof list;
        s.s.base.flags = static_cast<uint8_t>(s.s.base.flags | 0x2);
        s.s.inlineQosAppendOffset = sizeof list - 4;
        s.s.inlineQosCapacity = c.capacity;
        s.s.inlineQosPool = pool;
        s.s.inlineQosPoolBufferSize = 256;
        /* The result is valid: the reader accepts. */
        ASSERT_TRUE(writeWithFilter(wr, s, 1, 0, 0));
        EXPECT_EQ(own, s.s.base.inlineQos.pointer);
        EXPECT_EQ(static_cast<int32_t>(sizeof list), s.s.base.inlineQos.length);
        EXPECT_NE(0, s.s.base.flags & 0x2);
        EXPECT_EQ(std::string(list, sizeof list), std::string(own, sizeof list));

        const std::vector<Datagram> sent = takeCaptured();
        ASSERT_EQ(2u, sent.size());
        for (const Datagram &d : sent) {
            const std::vector<Submessage> sm = submessagesOf(d.octets);
            ASSERT_EQ(1, countOf(sm, SM_DATA));
            const Submessage &data = sm.back();
            const size_t qosAt = 4 + (static_cast<uint8_t>(data.body[2]) |
                                      (static_cast<uint8_t>(data.body[3]) << 8));
            std::string golden(list, sizeof list - 4);
            if (d.port == 7965) {
                const char head[16] = {0x55, 0x00, 28, 0x00, 1, 0, 0, 0,
                                       0,    0,    0,  char(0x80), 1, 0, 0, 0};
                golden += std::string(head, sizeof head) + std::string(16, char(0x33));
            }
            golden += std::string(list + sizeof list - 4, 4);
            ASSERT_GE(data.body.size(), qosAt + golden.size()) << d.port;
            EXPECT_EQ(golden, data.body.substr(qosAt, golden.size())) << d.port;
        }
    }
    REDAFastBufferPool_delete(pool);
}

/* A group whose cached readers all reject the sample gets nothing; the
 * writer and each reader count it as filtered. */
TEST_F(BeWriterWriteTest, GroupRejectingTheSampleIsFiltered)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const JIXNetioLocator l = udp(127, 0, 0, 1, 7970);
    for (uint32_t n = 0; n < 2; ++n) {
        COMMENDWriterServiceRemoteReaderProperty rp = readerProperty(&l, 1);
        rp.filterIndex = static_cast<int32_t>(n);
        ASSERT_TRUE(assertReader(wr, readerGuid(n), rp));
    }
    TestSample s(1);
    ASSERT_TRUE(writeWithFilter(wr, s, 2, 0, 0x3));
    EXPECT_TRUE(takeCaptured().empty());
    EXPECT_EQ(1u, writerStats(wr).filtered_sample_count);
    EXPECT_EQ(1u, readerStats(wr, 0).filtered_sample_count);
    EXPECT_EQ(1u, readerStats(wr, 1).filtered_sample_count);
}

/* A content-filtered group sent its own message counts the sample as
 * pushed on every reader it reached that does not reject it: a reader
 * without a filter at the writer (no filter index), and one whose result
 * is not known (it filters on its side), get the sample as the filtering
 * reader that accepts it does. */
TEST_F(BeWriterWriteTest, FilteredGroupCountsTheReadersItReached)
{
    struct Case {
        const char *name;
        uint32_t status; /* bit 0: the filtering reader rejects */
        uint32_t state;  /* bit 0: its result is not known */
        uint64_t filtering;
    };
    const Case cases[] = {
        {"the filtering reader accepts", 0x0, 0x0, 1},
        {"the filtering reader rejects", 0x1, 0x0, 0},
        {"its result is not known", 0x0, 0x1, 1},
    };
    uint32_t oid = kOid;
    uint32_t port = 7975;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        COMMENDBeWriterServiceWriterProperty p = writerProperty();
        const REDAWeakReference wr = createWriter(++oid, &p);
        const JIXNetioLocator l = udp(127, 0, 0, 1, ++port);
        COMMENDWriterServiceRemoteReaderProperty rp = readerProperty(&l, 1);
        rp.filterIndex = 0;
        ASSERT_TRUE(assertReader(wr, readerGuid(0), rp));
        ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(&l, 1)));
        TestSample s(1);
        {
            InlineQosPool pool(s);
            ASSERT_TRUE(writeWithFilter(wr, s, 1, c.state, c.status));
        }
        ASSERT_EQ(1u, takeCaptured().size());
        EXPECT_EQ(1u, writerStats(wr).pushed_sample_count);
        EXPECT_EQ(c.filtering, readerStats(wr, 0).pushed_sample_count);
        EXPECT_EQ(1u, readerStats(wr, 1).pushed_sample_count);
        EXPECT_EQ(0u, readerStats(wr, 1).filtered_sample_count);
    }
}

/* Listed readers of one participant share its locator's group: a write
 * to them sends the group the sample once, whether the group filters at
 * the writer or not, and counts it once on the group and each reader. */
TEST_F(BeWriterWriteTest, ListedReadersSharingAGroupGetTheSampleOnce)
{
    struct Case {
        const char *name;
        bool filtering; /* the readers' filters are evaluated at the writer */
    };
    const Case cases[] = {{"without writer-side filters", false},
                          {"with writer-side filters", true}};
    uint32_t oid = kOid;
    uint32_t port = 7990;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        COMMENDBeWriterServiceWriterProperty p = writerProperty();
        const REDAWeakReference wr = createWriter(++oid, &p);
        const JIXNetioLocator l = udp(127, 0, 0, 1, ++port);
        COMMENDBeWriterServiceDirectedReaderNode nodes[2];
        std::memset(nodes, 0, sizeof nodes);
        REDAInlineList listed;
        REDAInlineList_init(&listed);
        for (uint32_t n = 0; n < 2; ++n) {
            COMMENDWriterServiceRemoteReaderProperty rp = readerProperty(&l, 1);
            if (c.filtering) rp.filterIndex = static_cast<int32_t>(n);
            ASSERT_TRUE(assertReader(wr, readerGuid(n), rp, &nodes[n].reader));
            REDAInlineList_addNodeToBackEA(&listed, &nodes[n].node);
        }
        TestSample s(1);
        COMMENDFilterStatus filter;
        ASSERT_TRUE(COMMENDFilterStatus_init(&filter, 2));
        filter.state = 0;
        filter.status = 0; /* both accept */
        filter.directedReaders = &listed;
        int written = 0;
        {
            InlineQosPool pool(s);
            written = write(wr, s, &filter);
        }
        filter.directedReaders = nullptr;
        COMMENDFilterStatus_finalize(&filter);
        ASSERT_TRUE(written);
        EXPECT_EQ(1u, takeCaptured().size());
        COMMENDBeWriterServiceGroupRW group;
        ASSERT_TRUE(groupAt(oid, l, &group));
        EXPECT_EQ(1u, group.status.pushed_sample_count);
        for (uint32_t n = 0; n < 2; ++n) {
            EXPECT_EQ(1u, readerStats(wr, n).pushed_sample_count) << n;
        }
    }
}

/* A sample above messageSizeMax - 512 goes as DATA_FRAG and is not
 * counted; without fragmentation the write fails with the message; a
 * fragment size of 0 with fragmentation on fails the same way. */
class BeWriterFragmentTest : public BeWriterWriteTest {
protected:
    void SetUp() override
    {
        messageSizeMax = 1500;
        BeWriterWriteTest::SetUp();
    }
};

TEST_F(BeWriterFragmentTest, LargeSamplesAreFragmentedOrRefused)
{
    struct Case {
        const char *name;
        int32_t fragmentation;
        int32_t overhead;
        int32_t size;
        bool ok;
        int frags;
    };
    const Case cases[] = {{"fits", 1, 512, 900, true, 0},
                          {"fragmented", 1, 512, 3000, true, 4},
                          {"no fragmentation", 0, 512, 3000, false, 0},
                          {"fragment size 0", 1, 1500, 3000, false, 0}};
    uint32_t oid = kOid;
    for (const Case &c : cases) {
        COMMENDBeWriterServiceWriterProperty p = writerProperty();
        p.fragmentationAllowed = c.fragmentation;
        p.rtpsOverhead = c.overhead;
        const REDAWeakReference wr = createWriter(++oid, &p);
        ASSERT_TRUE(addUnicastReader(wr, 1, 8000 + oid));
        TestSample s(1, c.size);
        LogCapture log;
        EXPECT_EQ(c.ok, write(wr, s) != 0) << c.name;
        EXPECT_EQ(!c.ok, log.contains("fragment data. Not supported by this writer.")) << c.name;
        int frags = 0;
        int data = 0;
        for (const Datagram &d : takeCaptured()) {
            const std::vector<Submessage> sm = submessagesOf(d.octets);
            for (const Submessage &x : sm) {
                if (x.id == SM_DATA_FRAG) frags += static_cast<int>(le32(x.body, 24) & 0xFFFF);
            }
            data += countOf(sm, SM_DATA);
        }
        if (c.frags > 0) {
            /* 988-octet fragments: ceil(3000 / 988) = 4. */
            EXPECT_EQ(c.frags, frags) << c.name;
            EXPECT_EQ(0u, writerStats(wr).pushed_sample_count) << c.name;
        } else if (c.ok) {
            EXPECT_EQ(1, data) << c.name;
            EXPECT_EQ(1u, writerStats(wr).pushed_sample_count) << c.name;
        } else {
            EXPECT_EQ(0, data + frags) << c.name;
        }
    }
}

/* A transport whose messages hold more than 64 KiB (shared memory and
 * intra-process may be set so) still carries a sample larger than a
 * message: the fragments stay within what the 16-bit fragment size of a
 * DATA_FRAG holds, and put back together they give the sample. */
class BeWriterLargeMessageFragmentTest : public BeWriterWriteTest {
protected:
    void SetUp() override
    {
        messageSizeMax = 150000;
        BeWriterWriteTest::SetUp();
    }
};

TEST_F(BeWriterLargeMessageFragmentTest, FragmentsFitTheWireField)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    p.fragmentationAllowed = 1;
    const REDAWeakReference wr = createWriter(kOid, &p);
    ASSERT_TRUE(addUnicastReader(wr, 1, 8050));
    TestSample s(1, 300000);
    for (size_t i = 0; i < s.payload.size(); ++i) s.payload[i] = static_cast<char>(i * 7 + i / 251);
    ASSERT_TRUE(write(wr, s));
    std::string joined(s.payload.size(), '\0');
    std::vector<bool> seen;
    for (const Datagram &d : takeCaptured()) {
        for (const Submessage &x : submessagesOf(d.octets)) {
            if (x.id != SM_DATA_FRAG) continue;
            const uint32_t first = le32(x.body, 20);
            const uint32_t count = le32(x.body, 24) & 0xFFFF;
            const uint32_t size = le32(x.body, 24) >> 16;
            ASSERT_EQ(s.payload.size(), le32(x.body, 28));
            ASSERT_GT(size, 0u);
            ASSERT_GE(first, 1u);
            const size_t at = static_cast<size_t>(first - 1) * size;
            const size_t n = std::min<size_t>(static_cast<size_t>(count) * size,
                                              s.payload.size() - std::min(at, s.payload.size()));
            ASSERT_GE(x.body.size(), 32 + n);
            joined.replace(at, n, x.body, 32, n);
            if (seen.size() < first - 1 + count) seen.resize(first - 1 + count);
            for (uint32_t f = first; f < first + count; ++f) seen[f - 1] = true;
        }
    }
    /* Fragments of at most 65535 octets: at least ceil(300000 / 65535). */
    ASSERT_GE(seen.size(), 5u);
    for (size_t f = 0; f < seen.size(); ++f) EXPECT_TRUE(seen[f]) << "fragment " << f + 1;
    EXPECT_TRUE(joined == s.payload);
}

/* A sample close to the largest length a serialized form holds still gets
 * its last fragment: the fragment count is taken without the length plus
 * the fragment size leaving 32 bits. The form is a reserved, untouched
 * mapping; only the pages of the last fragment are read. */
TEST_F(BeWriterWriteTest, TheLastFragmentOfANearlyTwoGigabyteSampleIsAdded)
{
    constexpr int32_t kFragmentSize = 512;
    constexpr int32_t kLength = 0x7FFFFFFF - 100;
    constexpr int kTotal =
        static_cast<int>((static_cast<int64_t>(kLength) + kFragmentSize - 1) / kFragmentSize);
    const size_t mapped = static_cast<size_t>(kLength);
    void *region =
        mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) GTEST_SKIP() << "no room to reserve 2 GiB of address space";
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    p.fragmentationAllowed = 1;
    const REDAWeakReference wr = createWriter(kOid, &p);
    ASSERT_TRUE(addUnicastReader(wr, 1, 8060));
    COMMENDBeWriterServiceGroupRW group;
    COMMENDWriterGroupKey key;
    ASSERT_TRUE(groupAt(kOid, udp(127, 0, 0, 1, 8060), &group, &key));
    takeCaptured();
    TestSample s(1);
    s.data.length = kLength;
    s.data.pointer = static_cast<char *>(region);
    COMMENDLocalWriterRO ro;
    std::memset(&ro, 0, sizeof ro);
    ro.fragmentSize = kFragmentSize;
    MIGGenerator *generator = facade->head.generator;
    ASSERT_TRUE(MIGGenerator_beginMessage(generator, -1, nullptr, &key.destinationWR, 1, 0, nullptr,
                                          worker));
    int next = kTotal;
    EXPECT_TRUE(jix_bew::addRemainingFragments(generator, &ro, guidPtr(1), kOid, s.base(), 0, &next,
                                               "test", "add fragments", worker));
    EXPECT_EQ(kTotal + 1, next);
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    int frags = 0;
    for (const Datagram &d : takeCaptured()) {
        for (const Submessage &x : submessagesOf(d.octets)) {
            if (x.id != SM_DATA_FRAG) continue;
            ++frags;
            EXPECT_EQ(static_cast<uint32_t>(kTotal), le32(x.body, 20));
            EXPECT_EQ(static_cast<uint32_t>(kLength), le32(x.body, 28));
        }
    }
    EXPECT_EQ(1, frags);
    munmap(region, mapped);
}

/* A directed sample reaches only its reader's groups (and the multicast
 * groups); a message to one destination whose group has one reader
 * carries that reader's GUID. */
TEST_F(BeWriterWriteTest, DirectedSampleReachesItsReader)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    ASSERT_TRUE(addUnicastReader(wr, 1, 8101));
    ASSERT_TRUE(addUnicastReader(wr, 2, 8102));
    TestSample s(1);
    s.s.base.directedReader = readerGuid(2);
    ASSERT_TRUE(write(wr, s));
    const std::vector<Datagram> sent = takeCaptured();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(8102u, sent[0].port);
    const std::vector<Submessage> sm = submessagesOf(sent[0].octets);
    ASSERT_EQ(1, countOf(sm, SM_DATA));
    EXPECT_EQ(readerGuid(2).objectId, ntohl(le32(sm.back().body, 4)));
}

/* The counts of a sent message land on the groups and readers it went
 * to, whichever walk found them: a sample directed at reader 2 counts on
 * reader 2 and its group only, an undirected one on both; the writer
 * counts one message each time. */
TEST_F(BeWriterWriteTest, CountsLandOnTheReadersTheMessageReached)
{
    struct Case {
        const char *name;
        uint32_t directedTo; /* 0: no directed reader */
        uint64_t reader1;
        uint64_t reader2;
    };
    const Case cases[] = {
        {"directed", 2, 0, 1},
        {"to all", 0, 1, 1},
    };
    uint32_t oid = kOid;
    for (const Case &c : cases) {
        COMMENDBeWriterServiceWriterProperty p = writerProperty();
        const REDAWeakReference wr = createWriter(++oid, &p);
        const uint32_t port1 = 8201 + 2 * (oid - kOid);
        ASSERT_TRUE(addUnicastReader(wr, 1, port1));
        ASSERT_TRUE(addUnicastReader(wr, 2, port1 + 1));
        TestSample s(1);
        if (c.directedTo != 0) s.s.base.directedReader = readerGuid(c.directedTo);
        ASSERT_TRUE(write(wr, s)) << c.name;
        takeCaptured();
        EXPECT_EQ(1u, writerStats(wr).pushed_sample_count) << c.name;
        EXPECT_EQ(c.reader1, readerStats(wr, 1).pushed_sample_count) << c.name;
        EXPECT_EQ(c.reader2, readerStats(wr, 2).pushed_sample_count) << c.name;
        COMMENDBeWriterServiceGroupRW g1, g2;
        ASSERT_TRUE(groupAt(oid, udp(127, 0, 0, 1, port1), &g1)) << c.name;
        ASSERT_TRUE(groupAt(oid, udp(127, 0, 0, 1, port1 + 1), &g2)) << c.name;
        EXPECT_EQ(c.reader1, g1.status.pushed_sample_count) << c.name;
        EXPECT_EQ(c.reader2, g2.status.pushed_sample_count) << c.name;
    }
}

/* A reader that lists one locator twice, when it is matched or when it
 * is asserted again, uses the locator's group once: a write counts once
 * on it, and its leaving (or its dropping the copy) gives back only its
 * own use, so the reader sharing the locator is still sent to, and the
 * group goes with the last reader. */
TEST_F(BeWriterWriteTest, ALocatorListedTwiceIsUsedOnce)
{
    struct Case {
        const char *name;
        int firstCount;  /* copies of the locator reader 1 is matched with */
        int secondCount; /* copies it is asserted again with; 0: not again */
    };
    const Case cases[] = {
        {"twice when matched", 2, 0},
        {"twice when asserted again", 1, 2},
        {"once again after twice", 2, 1},
    };
    uint32_t oid = kOid;
    for (const Case &c : cases) {
        COMMENDBeWriterServiceWriterProperty p = writerProperty();
        const REDAWeakReference wr = createWriter(++oid, &p);
        const uint32_t port = 8301 + (oid - kOid);
        const JIXNetioLocator twice[2] = {udp(127, 0, 0, 1, port), udp(127, 0, 0, 1, port)};
        ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(twice, c.firstCount))) << c.name;
        ASSERT_TRUE(addUnicastReader(wr, 2, port)) << c.name;
        if (c.secondCount > 0) {
            ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(twice, c.secondCount)))
                << c.name;
        }
        TestSample first(1);
        ASSERT_TRUE(write(wr, first)) << c.name;
        EXPECT_EQ(1u, takeCaptured().size()) << c.name;
        EXPECT_EQ(1u, readerStats(wr, 1).pushed_sample_count) << c.name;
        EXPECT_EQ(1u, readerStats(wr, 2).pushed_sample_count) << c.name;

        ASSERT_TRUE(service->table.removeRemoteReader(&service->table, oid, guidPtr(1), worker))
            << c.name;
        TestSample second(2);
        ASSERT_TRUE(write(wr, second)) << c.name;
        const std::vector<Datagram> sent = takeCaptured();
        ASSERT_EQ(1u, sent.size()) << c.name;
        EXPECT_EQ(port, sent[0].port) << c.name;
        ASSERT_TRUE(service->table.removeRemoteReader(&service->table, oid, guidPtr(2), worker))
            << c.name;
        EXPECT_EQ(1, groupCount(oid)) << c.name;
    }
}

/* Liveliness with 20 groups: two HEARTBEATs (16 and 4 destinations) with
 * flags final and liveliness, count k + 1 and k + 2, first = last = the
 * last SN written; no counter changes. */
/* After a write, the forms of the encapsulations the writer serializes
 * on demand go back through the listener and are cleared, whether or not
 * a group was sent to; the other forms stay with the sample. The writer
 * knows from its creation whether it has such an encapsulation. */
TEST_F(BeWriterWriteTest, OnDemandFormsGoBackAfterTheWrite)
{
    struct Case {
        const char *name;
        int32_t onDemand[2]; /* encapsulations 1 and 2 */
        bool withReader;
        int returned;
    };
    const Case cases[] = {
        {"none on demand", {0, 0}, true, 0},
        {"the sent one", {1, 0}, true, 1},
        {"the unsent one", {0, 1}, true, 1},
        {"both", {1, 1}, true, 2},
        {"both, no reader", {1, 1}, false, 2},
        {"none, no reader", {0, 0}, false, 0},
    };
    uint32_t oid = kOid;
    uint32_t port = 8301;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        COMMENDWriterEncapsulationInfo forms[2] = {};
        forms[0].encapsulationId = 1;
        forms[0].serializeOnDemand = c.onDemand[0];
        forms[1].encapsulationId = 2;
        forms[1].serializeOnDemand = c.onDemand[1];
        COMMENDBeWriterServiceWriterProperty p = writerProperty();
        p.encapsulationCount = 2;
        p.encapsulations = forms;
        const REDAWeakReference wr = createWriter(++oid, &p);
        if (c.withReader) {
            ASSERT_TRUE(addUnicastReader(wr, 1, port++));
        }
        TestSample s(1);
        std::string second(24, 's');
        MIGGeneratorSerializedData data[2] = {s.data, {2, 24, &second[0]}};
        s.s.base.serializedData = data;
        const int before = listeners.returnedBuffers;
        ASSERT_TRUE(write(wr, s));
        const std::vector<Datagram> sent = takeCaptured();
        ASSERT_EQ(c.withReader ? 1u : 0u, sent.size());
        if (c.withReader) {
            const std::vector<Submessage> sm = submessagesOf(sent[0].octets);
            ASSERT_EQ(1, countOf(sm, SM_DATA));
            EXPECT_NE(std::string::npos, sm.back().body.find(s.payload)) << "encapsulation 1";
        }
        EXPECT_EQ(c.returned, listeners.returnedBuffers - before);
        for (int e = 0; e < 2; ++e) {
            if (c.onDemand[e]) {
                EXPECT_EQ(nullptr, data[e].pointer) << "encapsulation " << e + 1;
                EXPECT_EQ(0, data[e].length) << "encapsulation " << e + 1;
            } else {
                EXPECT_NE(nullptr, data[e].pointer) << "encapsulation " << e + 1;
                EXPECT_EQ(e == 0 ? 16 : 24, data[e].length) << "encapsulation " << e + 1;
            }
        }
    }
}

TEST_F(BeWriterWriteTest, LivelinessHeartbeatsPerSixteenGroups)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    EXPECT_TRUE(service->table.assertLiveliness(&service->table, &wr, worker));
    EXPECT_TRUE(takeCaptured().empty()); /* no groups: nothing */
    for (uint32_t n = 0; n < 20; ++n) ASSERT_TRUE(addUnicastReader(wr, n, 8200 + n));
    TestSample s(7);
    ASSERT_TRUE(write(wr, s));
    takeCaptured();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(service->table.assertLiveliness(&service->table, &wr, worker));
        std::map<uint32_t, int> counts; /* count field -> destinations */
        for (const Datagram &d : takeCaptured()) {
            for (const Submessage &sm : submessagesOf(d.octets)) {
                if (sm.id != SM_HEARTBEAT) continue;
                EXPECT_EQ(0x07, sm.flags); /* E, final, liveliness */
                EXPECT_EQ(0u, le32(sm.body, 0));
                EXPECT_EQ(7u, le32(sm.body, 12)); /* first SN */
                EXPECT_EQ(7u, le32(sm.body, 20)); /* last SN */
                ++counts[le32(sm.body, 24)];
            }
        }
        const uint32_t k = 2 * static_cast<uint32_t>(round);
        EXPECT_EQ((std::map<uint32_t, int>{{k + 1, 16}, {k + 2, 4}}), counts) << round;
    }
    EXPECT_EQ(0u, writerStats(wr).sent_heartbeat_count);
}

TEST_F(BeWriterWriteTest, StatisticsGetClearSet)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const JIXNetioLocator l = udp(127, 0, 0, 1, 8300);
    ASSERT_TRUE(addUnicastReader(wr, 1, 8300));
    for (uint32_t sn = 1; sn <= 3; ++sn) {
        TestSample s(sn);
        ASSERT_TRUE(write(wr, s));
    }
    /* Writer: get with clear, then the same totals without changes. */
    const COMMENDWriterProtocolStatistics first = writerStats(wr, 1);
    EXPECT_EQ(3u, first.pushed_sample_count);
    EXPECT_EQ(3u, first.pushed_sample_count_change);
    const COMMENDWriterProtocolStatistics second = writerStats(wr, 0);
    EXPECT_EQ(3u, second.pushed_sample_count);
    EXPECT_EQ(0u, second.pushed_sample_count_change);
    EXPECT_EQ(first.pushed_sample_bytes, second.pushed_sample_bytes);
    COMMENDWriterProtocolStatistics set = second;
    set.pushed_sample_count = 42;
    ASSERT_TRUE(service->table.setLocalWriterStatistics(&service->table, &set, &wr, worker));
    EXPECT_EQ(42u, writerStats(wr).pushed_sample_count);

    /* Matched reader: unknown GUID leaves the output untouched. */
    COMMENDMatchedSubscriptionStatistics m;
    std::memset(&m, 0x5a, sizeof m);
    ASSERT_TRUE(service->table.getMatchedSubscriptionStatistics(&service->table, &m, guidPtr(9),
                                                                &wr, 0, worker));
    EXPECT_EQ(0x5a5a5a5a5a5a5a5aull, m.pushed_sample_count);
    ASSERT_TRUE(service->table.getMatchedSubscriptionStatistics(&service->table, &m, guidPtr(1),
                                                                &wr, 1, worker));
    EXPECT_EQ(3u, m.pushed_sample_count);
    EXPECT_EQ(3u, m.pushed_sample_count_change);
    EXPECT_EQ(0u, readerStats(wr, 1).pushed_sample_count_change);
    m.sent_gap_count = 11;
    ASSERT_TRUE(service->table.setMatchedSubscriptionStatistics(&service->table, &m, guidPtr(1),
                                                                &wr, worker));
    EXPECT_EQ(11u, readerStats(wr, 1).sent_gap_count);

    /* By locator: adds into the caller's record. */
    COMMENDLocatorStatistics byLocator;
    std::memset(&byLocator, 0, sizeof byLocator);
    byLocator.pushed_sample_count = 100;
    ASSERT_TRUE(service->table.getMatchedSubscriptionStatisticsByLocator(
        &service->table, &byLocator, &l, &wr, 1, worker));
    EXPECT_EQ(103u, byLocator.pushed_sample_count);
    EXPECT_EQ(3u, byLocator.pushed_sample_count_change);
    COMMENDLocatorStatistics again;
    std::memset(&again, 0, sizeof again);
    ASSERT_TRUE(service->table.getMatchedSubscriptionStatisticsByLocator(&service->table, &again,
                                                                         &l, &wr, 0, worker));
    EXPECT_EQ(3u, again.pushed_sample_count);
    EXPECT_EQ(0u, again.pushed_sample_count_change);
    again.sent_gap_count = 5;
    ASSERT_TRUE(service->table.setMatchedSubscriptionStatisticsByLocator(&service->table, &again,
                                                                         &l, &wr, worker));
    COMMENDBeWriterServiceGroupRW group;
    ASSERT_TRUE(groupAt(kOid, l, &group));
    EXPECT_EQ(5u, group.status.sent_gap_count);
}

/* With the worker-timing bit on, write records its entry and exit times
 * in the worker's timing record; with it off, nothing is made. */
TEST_F(BeWriterWriteTest, WorkerTimingWhenAskedFor)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    ASSERT_TRUE(addUnicastReader(wr, 1, 8350));
    ASSERT_TRUE(COMMENDWorkerStat_init(factory));
    clock.set(55, 7);
    int sub = 0, instr = 0;
    COMMENDLog_getBitmaps(&sub, &instr);
    for (int on = 0; on < 2; ++on) {
        COMMENDLog_setBitmaps(0xFFFF, on ? (JIX_LOG_BIT_EXCEPTION |
                                            COMMEND_INSTRUMENTATION_MASK_WORKER_TIMING)
                                         : JIX_LOG_BIT_EXCEPTION);
        TestSample s(static_cast<uint32_t>(on + 1));
        ASSERT_TRUE(write(wr, s));
        void *made = worker->objectSlots[COMMEND_STAT_PER_WORKER->index];
        if (!on) {
            EXPECT_EQ(nullptr, made);
            continue;
        }
        ASSERT_NE(nullptr, made);
        const COMMENDWorkerStat *stat = static_cast<const COMMENDWorkerStat *>(made);
        EXPECT_EQ(55, stat->timeSendEntered.sec);
        EXPECT_EQ(7u, stat->timeSendExited.frac);
    }
    COMMENDLog_setBitmaps(sub, instr);
    COMMENDWorkerStat_finalize(factory, worker);
}

/* Four threads write while a fifth asserts and removes readers: each
 * reader that stays the whole time counts every sample exactly once. */
TEST_F(BeWriterWriteTest, ConcurrentWritersWhileReadersComeAndGo)
{
    constexpr int kWriters = 4;
    constexpr int kSamples = 150;
    REDAWeakReference writers[kWriters];
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    for (int w = 0; w < kWriters; ++w) {
        writers[w] = createWriter(kOid + static_cast<uint32_t>(w), &p);
        ASSERT_TRUE(addUnicastReader(writers[w], 1, 8400 + static_cast<uint32_t>(w)));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w]() {
            REDAWorker *mine = REDAWorkerFactory_createWorker(factory, "bewW");
            for (uint32_t sn = 1; sn <= kSamples; ++sn) {
                TestSample s(sn);
                const JIXNtpTime now = {100, 0};
                if (!service->table.write(&service->table, nullptr, &writers[w], nullptr, nullptr,
                                          s.base(), &now, nullptr, nullptr, mine)) {
                    ++failures;
                }
            }
            REDAWorkerFactory_destroyWorker(factory, mine);
        });
    }
    threads.emplace_back([&]() {
        REDAWorker *mine = REDAWorkerFactory_createWorker(factory, "bewM");
        for (uint32_t round = 0; !stop; ++round) {
            const uint32_t w = round % kWriters;
            const JIXNetioLocator l = udp(127, 0, 0, 1, 8500 + round % 7);
            const COMMENDWriterServiceRemoteReaderProperty rp = readerProperty(&l, 1);
            if (!service->table.assertRemoteReader(&service->table, nullptr, nullptr, &writers[w],
                                                   nullptr, guidPtr(20 + w), nullptr, 0, nullptr,
                                                   &rp, mine) ||
                !service->table.removeRemoteReader(&service->table, kOid + w, guidPtr(20 + w),
                                                   mine)) {
                ++failures;
            }
        }
        REDAWorkerFactory_destroyWorker(factory, mine);
    });
    for (int w = 0; w < kWriters; ++w) threads[w].join();
    stop = true;
    threads.back().join();
    EXPECT_EQ(0, failures.load());
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(static_cast<uint64_t>(kSamples), readerStats(writers[w], 1).pushed_sample_count)
            << w;
        EXPECT_EQ(static_cast<uint64_t>(kSamples), writerStats(writers[w]).pushed_sample_count);
    }
}

}  // namespace

namespace {

/* Tables of four hash buckets: writers whose object ids fall in the same
 * bucket and in the buckets around it. */
class BeWriterBucketsTest : public BeWriterWriteTest {
protected:
    const COMMENDBeWriterServiceProperty *serviceProperty() override
    {
        property = COMMEND_BE_WRITER_SERVICE_PROPERTY_DEFAULT;
        property.writerTable.hashBucketCount = 4;
        property.remoteReaderTable.hashBucketCount = 4;
        property.groupTable.hashBucketCount = 4;
        return &property;
    }
    COMMENDBeWriterServiceProperty property;
};

/* Each write reaches exactly its own writer's destinations, one DATA
 * each, whichever writers share its bucket or fill the buckets after it;
 * a writer's last group ends its walk. */
TEST_F(BeWriterBucketsTest, AWriteReachesEveryGroupOfItsWriterAndNoOther)
{
    constexpr uint32_t kWriters = 9; /* more than the buckets: some share one */
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    std::vector<REDAWeakReference> writers;
    uint32_t port = 7800;
    std::vector<std::set<uint32_t>> ports(kWriters);
    for (uint32_t k = 0; k < kWriters; ++k) {
        writers.push_back(createWriter(0x200u + k, &p));
        /* writer k has k + 1 readers (the last writer of a bucket, and the
         * first, have groups) */
        for (uint32_t n = 0; n <= k; ++n) {
            ASSERT_TRUE(addUnicastReader(writers[k], n, port));
            ports[k].insert(port++);
        }
    }
    takeCaptured();
    for (uint32_t k = 0; k < kWriters; ++k) {
        SCOPED_TRACE(k);
        TestSample s(1);
        ASSERT_TRUE(write(writers[k], s));
        const auto sent = byPort(takeCaptured());
        std::set<uint32_t> reached;
        for (const auto &entry : sent) {
            reached.insert(entry.first);
            ASSERT_EQ(1u, entry.second.size());
            EXPECT_EQ(1, countOf(submessagesOf(entry.second[0]), SM_DATA)) << entry.first;
        }
        EXPECT_EQ(ports[k], reached);
        for (uint32_t n = 0; n <= k; ++n) {
            EXPECT_EQ(1u, readerStats(writers[k], n).pushed_sample_count) << n;
        }
    }
}

}  // namespace

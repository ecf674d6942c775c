/* Large samples between our participant and the independent peer
 * (InteropDiscoveryFixture.h): samples larger than a datagram from the
 * peer (in its fragments) and up to one datagram from our synchronous
 * writer; 64 kB to 1 MB from our asynchronous writer in the fragments of
 * its flow controller, to the peer's reliable and best-effort readers,
 * across our loss too, and a peer that leaves half way through them; 1 MB
 * from the peer to our reliable reader across our loss, its reassembly
 * left empty. */
#include "InteropDiscoveryFixture.h"

#include <gtest/gtest.h>

namespace {

/* Calls each(id, flags, body, length) for every submessage of an RTPS
 * message, each length checked against what remains (a message whose
 * lengths do not fit ends the walk). */
template <typename F>
void eachSubmessage(const std::string &m, F each)
{
    if (m.size() < 20 || m.compare(0, 4, "RTPS") != 0) return;
    size_t at = 20;
    while (at + 4 <= m.size()) {
        const uint8_t id = static_cast<uint8_t>(m[at]), flags = static_cast<uint8_t>(m[at + 1]);
        const uint8_t a = static_cast<uint8_t>(m[at + 2]), b = static_cast<uint8_t>(m[at + 3]);
        const size_t length = (flags & 1) != 0 ? (a | b << 8) : (a << 8 | b);
        const size_t body = at + 4, end = length == 0 ? m.size() : body + length;
        if (end > m.size()) return;
        each(id, flags, body, end - body);
        at = end;
    }
}

/* The fixed-size fields of a message, in the byte order of its flags. */
uint32_t wireU32(const std::string &m, size_t at, bool le)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t o = static_cast<uint8_t>(m[at + static_cast<size_t>(i)]);
        v |= le ? o << (8 * i) : o << (8 * (3 - i));
    }
    return v;
}
uint32_t wireU16(const std::string &m, size_t at, bool le)
{
    const uint32_t a = static_cast<uint8_t>(m[at]), b = static_cast<uint8_t>(m[at + 1]);
    return le ? (a | b << 8) : (a << 8 | b);
}

/* What one writer sent of its fragmented samples, by sequence number:
 * the sample and fragment sizes each DATA_FRAG gave and every fragment
 * with the octets it carried; faults names each DATA_FRAG that does not
 * hold together (sizes differing, a fragment past the sample's last,
 * its octets not those of its fragments, inline QoS unterminated). */
struct FragmentsSent {
    struct Sample {
        std::set<uint32_t> sampleSizes, fragmentSizes;
        std::map<uint32_t, size_t> fragments; /* number -> octets */
    };
    std::map<uint64_t, Sample> samples;
    std::string faults;
};

FragmentsSent fragmentsOf(const std::vector<interop::CapturedDatagram> &datagrams,
                          const std::string &prefix, uint32_t writerId)
{
    FragmentsSent sent;
    for (const interop::CapturedDatagram &d : datagrams) {
        const std::string &m = d.payload;
        if (m.size() < 20) continue;
        std::string p;
        for (size_t i = 8; i < 20; ++i) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", static_cast<uint8_t>(m[i]));
            p += h;
        }
        if (p != prefix) continue;
        eachSubmessage(m, [&](uint8_t id, uint8_t flags, size_t body, size_t length) {
            const bool le = (flags & 1) != 0;
            if (id != 0x16 || length < 32 || wireU32(m, body + 8, false) != writerId) return;
            const uint64_t sn =
                static_cast<uint64_t>(wireU32(m, body + 12, le)) << 32 | wireU32(m, body + 16, le);
            const uint32_t first = wireU32(m, body + 20, le);
            const uint32_t count = wireU16(m, body + 24, le);
            const uint32_t size = wireU16(m, body + 26, le);
            const uint32_t sampleSize = wireU32(m, body + 28, le);
            size_t data = body + 4 + wireU16(m, body + 2, le);
            const size_t end = body + length;
            if ((flags & 0x02) != 0) {
                while (data + 4 <= end && wireU16(m, data, le) != 1)
                    data += 4 + wireU16(m, data + 2, le);
                data += 4;
            }
            const std::string where = "sn " + std::to_string(sn) + " fragments " +
                                      std::to_string(first) + "+" + std::to_string(count);
            if (data > end || size == 0 || first == 0 || count == 0) {
                sent.faults += where + ": no data\n";
                return;
            }
            FragmentsSent::Sample &s = sent.samples[sn];
            s.sampleSizes.insert(sampleSize);
            s.fragmentSizes.insert(size);
            const uint64_t total = (static_cast<uint64_t>(sampleSize) + size - 1) / size;
            if (first + count - 1 > total) {
                sent.faults += where + ": past the last of " + std::to_string(total) + "\n";
                return;
            }
            const uint64_t expected = first + count - 1 == total
                                          ? sampleSize - static_cast<uint64_t>(first - 1) * size
                                          : static_cast<uint64_t>(count) * size;
            /* up to three octets of padding after the data */
            if (end - data < expected || end - data >= expected + 4) {
                sent.faults += where + ": " + std::to_string(end - data) + " octets, not " +
                               std::to_string(expected) + "\n";
            }
            for (uint32_t f = first; f < first + count; ++f) {
                s.fragments[f] =
                    f == total ? sampleSize - static_cast<uint64_t>(f - 1) * size : size;
            }
        });
    }
    return sent;
}

/* The submessages of id a participant (by GUID prefix) sent. */
size_t submessagesFrom(const std::vector<interop::CapturedDatagram> &datagrams,
                       const std::string &prefix, uint8_t wanted)
{
    size_t n = 0;
    for (const interop::CapturedDatagram &d : datagrams) {
        const std::string &m = d.payload;
        if (m.size() < 20) continue;
        std::string p;
        for (size_t i = 8; i < 20; ++i) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", static_cast<uint8_t>(m[i]));
            p += h;
        }
        if (p != prefix) continue;
        eachSubmessage(m, [&](uint8_t id, uint8_t, size_t, size_t) { n += id == wanted; });
    }
    return n;
}

/* The peer's lines that report a message it refused ("malformed"), but
 * for our preemptive ACKNACK (bitmap base 0, which the peer refuses; see
 * the report of that lead): the ACKNACK after an INFO_DST, base 0:0. */
std::string peerMalformed(const std::string &text)
{
    std::string found;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        if (l.find("malformed") == std::string::npos) continue;
        std::vector<std::string> words;
        std::istringstream w(l);
        for (std::string word; w >> word;) words.push_back(word);
        bool preemptive = false;
        for (size_t i = 0; i + 9 < words.size() && !preemptive; ++i) {
            preemptive = words[i] == "0e010c00" && words[i + 4] == "06011800" &&
                         words[i + 7] == "00000000" && words[i + 8] == "00000000" &&
                         words[i + 9] == "00000000";
        }
        if (!preemptive) found += l + "\n";
    }
    return found;
}

}  // namespace

/* The peer's type B (the value, a sequence of octets (value + 7 i) mod
 * 256) as our type "T": our samples are still the value, their octets
 * made on serializing (g_bigLength of them) and checked on
 * deserializing, where a sample with any octet wrong (or another length)
 * reads as value | 0x80000000. */
uint32_t g_bigLength = 0;
/* the largest length the type takes (its subclasses may raise it) */
uint32_t g_bigMax = 200000;

class InteropLargeTest : public InteropDiscoveryTest {
protected:
    InteropLargeTest()
    {
        bigType = true;
        g_bigMax = 200000;
    }
    void adjustTopicType(PRESTypePlugin *type) override
    {
        InteropDiscoveryTest::adjustTopicType(type);
        type->getSerializedSampleMaxSizeFnc = [](PRESTypePluginEndpointData, int, uint16_t,
                                                 uint32_t) -> uint32_t { return 12 + g_bigMax; };
        type->getSerializedSampleSizeFnc = [](PRESTypePluginEndpointData, int, uint16_t, uint32_t,
                                              const void *) -> uint32_t {
            return 12 + g_bigLength;
        };
        type->serializeFnc = [](PRESTypePluginEndpointData, const void *sample, JIXCdrStream *s,
                                int withEncapsulation, uint16_t encapsulationId, int withSample,
                                void *) -> int {
            if (withEncapsulation &&
                !JIXCdrStream_serializeEncapsulationHeader(s, encapsulationId)) {
                return 0;
            }
            if (!withSample) return 1;
            const uint32_t value = *static_cast<const uint32_t *>(sample);
            std::vector<uint8_t> data(g_bigLength);
            for (uint32_t i = 0; i < g_bigLength; ++i)
                data[i] = static_cast<uint8_t>(value + 7 * i);
            uint32_t length = g_bigLength;
            return JIXCdrStream_serializeUnsignedLong(s, &value) &&
                   JIXCdrStream_serializeUnsignedLong(s, &length) &&
                   JIXCdrStream_serializePrimitiveArray(s, data.data(), length,
                                                        JIX_CDR_PRIMITIVE_OCTET);
        };
        type->deserializeFnc = [](PRESTypePluginEndpointData, void **sample, int *, JIXCdrStream *s,
                                  int withEncapsulation, int withSample, void *) -> int {
            if (withEncapsulation && !JIXCdrStream_deserializeEncapsulationHeader(s)) return 0;
            if (!withSample) return 1;
            uint32_t value = 0, length = 0;
            if (!JIXCdrStream_deserializeUnsignedLong(s, &value) ||
                !JIXCdrStream_deserializeUnsignedLong(s, &length) || length > g_bigMax) {
                return 0;
            }
            std::vector<uint8_t> data(length);
            if (!JIXCdrStream_deserializePrimitiveArray(s, data.data(), length,
                                                        JIX_CDR_PRIMITIVE_OCTET)) {
                return 0;
            }
            bool whole = length == g_bigLength;
            for (uint32_t i = 0; i < length && whole; ++i)
                whole = data[i] == static_cast<uint8_t>(value + 7 * i);
            *static_cast<uint32_t *>(*sample) = whole ? value : value | 0x80000000u;
            return 1;
        };
    }

    /* Readies a large-sample test: keep-all endpoints, no sample length
     * yet, the peer verbose when asked. */
    void prepareLarge()
    {
        verboseOnRequest();
        keepAll = true;
        g_bigLength = 0;
    }
    /* Enables our participant and user endpoints and starts the peer on
     * topic T, the pair matched both ways (*taken as matchBothWays
     * leaves it). */
    void startMatchedPeer(std::vector<uint32_t> *taken)
    {
        ASSERT_NO_FATAL_FAILURE(enableParticipant());
        ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
        ASSERT_NO_FATAL_FAILURE(startPeer("T"));
        ASSERT_NO_FATAL_FAILURE(matchBothWays(taken));
    }
    /* The peer's samples in taken: values first to first + 99, the
     * flag of a sample that did not arrive whole kept. */
    static std::vector<uint32_t> fromPeerOf(const std::vector<uint32_t> &taken, uint32_t first)
    {
        std::vector<uint32_t> fromPeer;
        for (uint32_t v : taken) {
            const uint32_t value = v & 0x7fffffffu;
            if (value >= first && value < first + 100) fromPeer.push_back(v);
        }
        return fromPeer;
    }
    /* Has the peer write count samples of length from first on and takes
     * what arrives (into *taken, cleared first) until they are all there
     * or 10 s passed (OUT: *fromPeer, the peer's samples taken). */
    void burstFromPeer(uint32_t length, uint32_t first, size_t count,
                       std::vector<uint32_t> *taken, std::vector<uint32_t> *fromPeer)
    {
        g_bigLength = length;
        ASSERT_TRUE(peer.send("length " + std::to_string(length)));
        taken->clear();
        ASSERT_TRUE(peer.send("burst " + std::to_string(first) + " " + std::to_string(count)));
        eventually(
            [&] {
                takeArrived(taken);
                *fromPeer = fromPeerOf(*taken, first);
                return fromPeer->size() >= count;
            },
            10s);
    }
    /* Writes our count samples from first on and waits (10 s at most)
     * for the peer to log the last. */
    void writeOursToThePeer(uint32_t first, uint32_t count)
    {
        for (uint32_t v = first; v < first + count; ++v) ASSERT_NO_FATAL_FAILURE(writeOurs(v));
        const std::string last = "sample " + std::to_string(first + count - 1) + " ";
        EXPECT_FALSE(peer.waitForPrefix(last, 10s).empty()) << peer.text();
    }
    /* The lines the peer logged of the samples it took of values from
     * from to before to. */
    std::string samplesThePeerLogged(uint32_t from, uint32_t to)
    {
        std::string got;
        std::istringstream in(peer.text());
        std::string l;
        while (std::getline(in, l)) {
            if (l.compare(0, 7, "sample ") != 0) continue;
            const unsigned long v = std::stoul(l.substr(7));
            if (v >= from && v < to) got += l + "\n";
        }
        return got;
    }
    /* What the peer logs of count whole samples of length from first on. */
    static std::string wholeSamples(uint32_t first, uint32_t count, uint32_t length)
    {
        std::string expected;
        for (uint32_t v = first; v < first + count; ++v) {
            expected += "sample " + std::to_string(v) + " " + std::to_string(length) + " ok\n";
        }
        return expected;
    }
};

/* Samples of one datagram and samples larger than one (odd lengths, so
 * the last fragment is short) each way, several of each in a row: every
 * sample arrives whole, once, in order; tshark decodes every DATA and
 * DATA_FRAG of the capture. */
TEST_F(InteropLargeTest, LargeSamplesCrossInFragmentsBothWays)
{
    LogCapture log;
    prepareLarge();
    std::vector<uint32_t> taken;
    ASSERT_NO_FATAL_FAILURE(startMatchedPeer(&taken));
    uint32_t first = 0;
    for (const uint32_t length : {1001u, 3333u, 20001u, 70001u, 150003u}) {
        first += 1000;
        SCOPED_TRACE("length " + std::to_string(length));
        /* the peer's (our reader also takes our writer's, 100 on) */
        std::vector<uint32_t> fromPeer;
        ASSERT_NO_FATAL_FAILURE(burstFromPeer(length, first, 4, &taken, &fromPeer));
        EXPECT_EQ(std::vector<uint32_t>({first, first + 1, first + 2, first + 3}), fromPeer)
            << peer.text();
        /* a synchronous writer of ours sends only what fits one datagram */
        if (length > 60000) continue;
        ASSERT_NO_FATAL_FAILURE(writeOursToThePeer(first + 100, 4));
        EXPECT_EQ(wholeSamples(first + 100, 4, length),
                  samplesThePeerLogged(first + 100, first + 104));
    }
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    EXPECT_EQ(0, endCaptureDecoded());
}

/* Our asynchronous writer's large samples: the writer, reliable or best
 * effort, publishes through a flow controller whose octets per token
 * (7001) bound its fragments, so samples of 64 kB to 1 MB go as
 * DATA_FRAG of 7001 octets and a short last one; the peer's reader,
 * reliable or best effort, and over our lossy transport where it says
 * (the peer's NACK_FRAG and ACKNACK ask again for what was dropped). */
struct AsyncCase {
    const char *name;
    std::vector<std::string> peerOptions;
    bool ourWriterReliable;
    bool lossy;
};

class InteropLargeAsyncTest : public InteropLargeTest,
                              public ::testing::WithParamInterface<AsyncCase> {
protected:
    InteropLargeAsyncTest() { g_bigMax = 1100000; }
    void installTransports() override
    {
        if (!GetParam().lossy) {
            InteropLargeTest::installTransports();
            return;
        }
        lossy.seed = 131;
        lossy.dropPercent = 10;
        lossy.duplicatePercent = 5;
        lossy.reorderPercent = 10;
        twoparticipants::installLossyUdp(configurator, &udp, lossy, worker);
    }
    /* The controller: 7001 octets a token, 16 tokens each 5 ms (about
     * 22 MB/s, what the peer's socket takes without loss). */
    void makeController()
    {
        PRESFlowControllerProperty p = PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;
        p.schedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_ROUND_ROBIN;
        p.tokenBucket = {0, kFragment, 16, 16, -1, {0, JIXNtpTime_fracFromNanosec(5000000)}};
        int reason = 0;
        ourController =
            PRESParticipant_createFlowController(participant, &reason, "large", 0, &p, worker);
        ASSERT_NE(nullptr, ourController) << reason;
    }

    static constexpr int32_t kFragment = 7001;
    jixtest::LossySettings lossy;
};

/* Every sample of every length reaches the peer's reader whole and once,
 * in order; the peer logs no refused submessage; tshark decodes every
 * DATA_FRAG, each of 7001 octets but the last of its sample, whose
 * sample size is the serialized sample's. */
TEST_P(InteropLargeAsyncTest, OurAsynchronousWritersLargeSamplesArriveWholeOnce)
{
    const AsyncCase &c = GetParam();
    LogCapture log;
    prepareLarge();
    peerOptions = c.peerOptions;
    ourWriterReliable = c.ourWriterReliable;
    ASSERT_NO_FATAL_FAILURE(makeController());
    std::vector<uint32_t> taken;
    ASSERT_NO_FATAL_FAILURE(startMatchedPeer(&taken));
    uint32_t first = 0;
    /* serialized (12 + the octets, padded to 4): one that fits a message
     * (a DATA, though larger than a fragment), then fragmented ones with
     * a last fragment of 2, 1, 3 octets and a full one, then 64 kB to
     * 1 MB */
    std::vector<uint32_t> lengths = {20992u, 70000u, 77000u,  91004u,
                                     84000u, 65537u, 200001u, 1000003u};
    for (const uint32_t length : lengths) {
        first += 1000;
        SCOPED_TRACE("length " + std::to_string(length));
        g_bigLength = length;
        ASSERT_NO_FATAL_FAILURE(writeOursToThePeer(first, 3));
        EXPECT_EQ(wholeSamples(first, 3, length), samplesThePeerLogged(first, first + 1000));
    }
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    EXPECT_EQ("", peerMalformed(peer.text()));
    std::vector<interop::CapturedDatagram> datagrams;
    EXPECT_EQ(0, endCaptureDecoded(&datagrams));

    /* the DATA_FRAG of our writer: the 3 samples of each length larger
     * than a message, each
     * of one sample size, 12 + its octets padded to 4 as the history
     * serializes it, one fragment size, 7001, and every fragment sent at
     * least once */
    const FragmentsSent sent = fragmentsOf(datagrams, hexPrefix(participant->guid), 0x00001003u);
    EXPECT_EQ("", sent.faults);
    std::vector<uint32_t> sizes;
    for (const auto &[sn, s] : sent.samples) {
        SCOPED_TRACE("sn " + std::to_string(sn));
        ASSERT_EQ(1u, s.sampleSizes.size());
        ASSERT_EQ(1u, s.fragmentSizes.size());
        const uint32_t sampleSize = *s.sampleSizes.begin();
        EXPECT_EQ(static_cast<uint32_t>(kFragment), *s.fragmentSizes.begin());
        const uint32_t total = (sampleSize + kFragment - 1) / kFragment;
        EXPECT_EQ(total, s.fragments.size());
        EXPECT_EQ(total, s.fragments.empty() ? 0u : s.fragments.rbegin()->first);
        sizes.push_back(sampleSize);
    }
    std::vector<uint32_t> expectedSizes;
    for (const uint32_t length : lengths) {
        const uint32_t size = (12 + length + 3) & ~3u;
        /* a writer fragments what its destination's message cannot hold */
        if (size > 65000) expectedSizes.insert(expectedSizes.end(), 3, size);
    }
    EXPECT_EQ(expectedSizes, sizes);
    /* we send no HEARTBEAT_FRAG; across loss the peer asked for fragments */
    EXPECT_EQ(0u, submessagesFrom(datagrams, hexPrefix(participant->guid), 0x13));
    if (c.lossy) {
        EXPECT_GT(jixtest::LossyTransport_counts(udp).dropped, 0u);
        EXPECT_GT(submessagesFrom(datagrams, peerPrefix, 0x12), 0u) << "no NACK_FRAG";
    }
}

/* The peer leaves while our asynchronous writer is half way through its
 * 1 MB samples (a controller of 2.8 MB/s): our side forgets the peer's
 * reader with fragments of it still to send, logs no fault, and a new
 * peer's reader then takes our large samples whole. */
TEST_P(InteropLargeAsyncTest, APeerThatLeavesMidSampleLeavesTheWriterWorking)
{
    const AsyncCase &c = GetParam();
    if (c.lossy) GTEST_SKIP() << "without loss only";
    LogCapture log;
    prepareLarge();
    peerOptions = c.peerOptions;
    ourWriterReliable = c.ourWriterReliable;
    PRESFlowControllerProperty p = PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;
    p.schedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_ROUND_ROBIN;
    p.tokenBucket = {0, kFragment, 2, 2, -1, {0, JIXNtpTime_fracFromNanosec(5000000)}};
    int reason = 0;
    ourController =
        PRESParticipant_createFlowController(participant, &reason, "slow", 0, &p, worker);
    ASSERT_NE(nullptr, ourController) << reason;
    std::vector<uint32_t> taken;
    ASSERT_NO_FATAL_FAILURE(startMatchedPeer(&taken));
    g_bigLength = 1000003;
    for (uint32_t v = 5000; v < 5004; ++v) ASSERT_NO_FATAL_FAILURE(writeOurs(v));
    usleep(400000);
    EXPECT_EQ(0, peer.wait(10s));
    EXPECT_TRUE(eventually([&] { return !hasPeerEndpoint(0x00000304); }, 10s)) << peerOidText();

    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    taken.clear();
    ASSERT_NO_FATAL_FAILURE(matchBothWays(&taken));
    g_bigLength = 70000;
    ASSERT_NO_FATAL_FAILURE(writeOursToThePeer(6000, 3));
    EXPECT_EQ("sample 6000 70000 ok\nsample 6001 70000 ok\nsample 6002 70000 ok\n",
              samplesThePeerLogged(5000, UINT32_MAX));
    EXPECT_FALSE(log.contains("!")) << log.text();
    EXPECT_EQ("", peerMalformed(peer.text()));
}

INSTANTIATE_TEST_SUITE_P(
    Pairings, InteropLargeAsyncTest,
    ::testing::Values(AsyncCase{"ReliableToReliable", {}, true, false},
                      AsyncCase{"ReliableToBestEffort", {"reader-best-effort"}, true, false},
                      AsyncCase{"BestEffortToBestEffort", {"reader-best-effort"}, false, false},
                      AsyncCase{"ReliableToReliableAcrossLoss", {}, true, true}),
    [](const ::testing::TestParamInfo<AsyncCase> &i) { return std::string(i.param.name); });

/* The peer's large samples to our reliable reader across our lossy
 * transport (our ACKNACK and NACK_FRAG dropped, duplicated, reordered on
 * the way back; the peer's fragments of 1344 octets): each sample whole,
 * once, in order; once all arrived no partial sample is held in any of
 * the reader's reassembly tables, and once the peer leaves its writer's
 * table goes and the pool has every record back. */
class InteropLargeLossyTest : public InteropLargeTest {
protected:
    InteropLargeLossyTest() { g_bigMax = 1100000; }
    /* the fragment limits of a reader's default QoS: any number of
     * fragments, each partial sample's buffer as large as it says */
    void adjustReaderProperty(PRESPsServiceReaderProperty *p) override
    {
        p->readerResourceLimits.maxFragmentsPerSample = -1;
        p->readerResourceLimits.dynamicallyAllocateFragmentedSamples = 1;
    }
    void installTransports() override
    {
        lossy.seed = 1311;
        lossy.dropPercent = 10;
        lossy.duplicatePercent = 5;
        lossy.reorderPercent = 10;
        twoparticipants::installLossyUdp(configurator, &udp, lossy, worker);
    }

    /* The reliable reader service's reassembly of our user reader: the
     * partial samples of its remote writers' tables, the tables, and the
     * records out of its pool. */
    struct Reassembly {
        int32_t partialSamples = 0;
        int32_t tables = -1;
        int32_t recordsInUse = -1;
        int32_t nodesInUse = -1;
    };
    Reassembly reassembly()
    {
        Reassembly r;
        auto *sr = reinterpret_cast<COMMENDSrReaderService *>(service->srReaderService);
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(sr->remoteWriterCursor, &c, nullptr,
                                                                worker));
        if (c == nullptr) return r;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            const auto *ro = static_cast<const COMMENDSrReaderServiceRemoteWriterRO *>(
                REDACursor_getReadOnlyAreaFnc(c));
            if (ro->fragmentTable != nullptr) r.partialSamples += ro->fragmentTable->sampleCount;
        }
        REDACursor_finish(c);
        c = nullptr;
        EXPECT_TRUE(
            REDACursorPerWorker_assertAndStartCursorFnc(sr->readerCursor, &c, nullptr, worker));
        if (c == nullptr) return r;
        const uint32_t oid = readerOid;
        if (REDACursor_gotoKeyEqual(c, nullptr, &oid)) {
            const auto *ro = static_cast<const COMMENDSrReaderServiceReaderRO *>(
                REDACursor_getReadOnlyAreaFnc(c));
            COMMENDFragmentedSampleTableResourcePool *pool = ro->common.fragmentPool;
            if (pool != nullptr) {
                r.tables = pool->tableCount;
                REDAFastBufferPoolInfo info;
                REDAFastBufferPool_getInfo(pool->sampleInfoNodePool, &info);
                r.recordsInUse = info.inUseCount;
                REDAFastBufferPool_getInfo(pool->bitmapNodePool, &info);
                r.nodesInUse = info.inUseCount;
            }
        }
        REDACursor_finish(c);
        return r;
    }
    jixtest::LossySettings lossy;
};

TEST_F(InteropLargeLossyTest, ThePeersLargeSamplesArriveWholeOnceAndLeaveNoPartialSample)
{
    LogCapture log;
    prepareLarge();
    std::vector<uint32_t> taken;
    ASSERT_NO_FATAL_FAILURE(startMatchedPeer(&taken));
    uint32_t first = 0;
    /* 67189: a last fragment of 1 octet (12 + 67189 = 50 x 1344 + 1) */
    for (const uint32_t length : {67189u, 1000003u}) {
        first += 1000;
        SCOPED_TRACE("length " + std::to_string(length));
        std::vector<uint32_t> fromPeer;
        ASSERT_NO_FATAL_FAILURE(burstFromPeer(length, first, 3, &taken, &fromPeer));
        /* what came late: a copy would follow the three */
        usleep(100000);
        takeArrived(&taken);
        fromPeer = fromPeerOf(taken, first);
        EXPECT_EQ(std::vector<uint32_t>({first, first + 1, first + 2}), fromPeer)
            << peer.text() << jixtest::LossyTransport_describe(udp);
    }
    const Reassembly held = reassembly();
    EXPECT_EQ(0, held.partialSamples);
    EXPECT_EQ(0, held.recordsInUse);
    EXPECT_EQ(0, held.nodesInUse);
    EXPECT_GE(held.tables, 1);
    EXPECT_GT(jixtest::LossyTransport_counts(udp).dropped, 0u);

    /* the peer leaves: its writer's table goes with its record */
    EXPECT_EQ(0, peer.wait(10s));
    EXPECT_TRUE(eventually([&] { return !hasPeerEndpoint(0x00000203); }, 10s)) << peerOidText();
    const Reassembly after = reassembly();
    EXPECT_EQ(held.tables - 1, after.tables) << "our own writer's stays";
    EXPECT_EQ(0, after.recordsInUse);
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    EXPECT_EQ(0, endCaptureDecoded());
}


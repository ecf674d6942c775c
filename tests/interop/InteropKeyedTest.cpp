/* Keyed types between our participant and the independent peer
 * (InteropDiscoveryFixture.h): instances, their key hashes and their
 * lifecycle cross both ways. */
#include "InteropDiscoveryFixture.h"

#include <gtest/gtest.h>

/* One keyed type of the peer, as our keyed test type: K (a long key, no
 * further octets, the key hash the key itself) or L (16 further key
 * octets, the key hash an MD5 digest); its instances' key hashes, as
 * computed apart from either side, for the keys the test uses. */
struct InteropKeyedCase {
    const char *name;
    bool md5;                  /* L, else K */
    const char *seven, *eight; /* the key hashes of keys 7 and 8 */
};

/* The peer's keyed type as our keyed test type: instances, their key
 * hashes and their lifecycle across. */
class InteropKeyedTest : public InteropDiscoveryTest,
                         public ::testing::WithParamInterface<InteropKeyedCase> {
protected:
    InteropKeyedTest()
    {
        peerOptions = {"keyed"};
        if (GetParam().md5) peerOptions.push_back("md5");
        serializeKeyWithDispose = GetParam().md5;
        writerOid = 0x1002u; /* the kinds with a key */
        readerOid = 0x1007u;
    }
    /* A sample of our type for key: with L's 16 further key octets. */
    static jixtest::KeyedTestSample sampleOf(int32_t key)
    {
        return jixtest::keyedTestSample(key, GetParam().md5 ? 16u : 0u);
    }
    void adjustTopicType(PRESTypePlugin *type) override
    {
        InteropDiscoveryTest::adjustTopicType(type);
        jixtest::KeyedTestType::reset();
        if (GetParam().md5) jixtest::KeyedTestType::maxKeySize() = 20;
        const PRESTypePlugin k = jixtest::KeyedTestType::plugin();
        type->getKeyKindFnc = k.getKeyKindFnc;
        /* the key our writer's disposals carry is a payload of its own,
         * with its encapsulation header, as the peer reads it (and the
         * header counts in the key's size) */
        type->serializeKeyFnc = [](PRESTypePluginEndpointData data, const void *sample,
                                   JIXCdrStream *stream, int withEncapsulation,
                                   uint16_t encapsulationId, int withKey, void *qos) -> int {
            if (withEncapsulation &&
                !JIXCdrStream_serializeEncapsulationHeader(stream, encapsulationId)) {
                return 0;
            }
            return jixtest::KeyedTestType::serializeKey(data, sample, stream, 0, encapsulationId,
                                                        withKey, qos);
        };
        type->deserializeKeyFnc = k.deserializeKeyFnc;
        type->getSerializedKeyMaxSizeFnc = [](PRESTypePluginEndpointData data,
                                              int withEncapsulation, uint16_t id,
                                              uint32_t alignment) -> uint32_t {
            return (withEncapsulation ? 4u : 0u) +
                   jixtest::KeyedTestType::getKeyMaxSize(data, 0, id, alignment);
        };
        type->getSerializedSampleSizeFnc = k.getSerializedSampleSizeFnc;
        type->instanceToKeyHashFnc = k.instanceToKeyHashFnc;
        type->createSampleFnc = k.createSampleFnc;
        type->destroySampleFnc = k.destroySampleFnc;
        type->getSampleFnc = k.getSampleFnc;
        type->returnSampleFnc = k.returnSampleFnc;
        type->serializedSampleToKeyHashFnc = k.serializedSampleToKeyHashFnc;
        type->deserializeFnc = k.deserializeFnc;
        type->serializeFnc = k.serializeFnc;
    }

    /* What our reader took: "<key> alive|disposed|nowriters valid|invalid"
     * each, as the peer prints its own. */
    void takeKeyed(std::vector<std::string> *taken)
    {
        for (;;) {
            jixtest::KeyedTestSample sample = jixtest::keyedTestSample(0);
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            ASSERT_EQ(1, PRESPsReader_takeNextSample(reinterpret_cast<PRESPsReader *>(userReader),
                                                     &count, &sample, &info, worker));
            if (count == 0) return;
            const char *state = info.instanceState == PRES_INSTANCE_STATE_ALIVE ? "alive"
                                : info.instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED
                                    ? "disposed"
                                    : "nowriters";
            /* an instance's notice without data has no key fields here */
            taken->push_back((info.validData ? std::to_string(sample.key) : std::string("-")) +
                             " " + state + " " + (info.validData ? "valid" : "invalid"));
            takenHandles.push_back(handleText(info.instanceHandle.value));
        }
    }
    /* The 16 octets of a handle in hexadecimal. */
    static std::string handleText(const uint8_t *octets)
    {
        std::string text;
        char two[3];
        for (int i = 0; i < 16; ++i) {
            std::snprintf(two, sizeof two, "%02x", octets[i]);
            text += two;
        }
        return text;
    }
    /* The handle taken with the last sample whose line is line, or "". */
    std::string handleTakenWith(const std::vector<std::string> &taken, const std::string &line)
    {
        for (size_t i = taken.size(); i-- > 0;) {
            if (taken[i] == line && i < takenHandles.size()) return takenHandles[i];
        }
        return "";
    }
    /* Our reader's instance of key, through its lookup and its key. */
    std::string lookedUp(int32_t key, int32_t *keyBack)
    {
        const jixtest::KeyedTestSample holder = sampleOf(key);
        PRESInstanceHandle handle;
        PRESPsReader *reader = reinterpret_cast<PRESPsReader *>(userReader);
        PRESPsReader_lookupInstance(reader, &holder, &handle, worker);
        jixtest::KeyedTestSample back = jixtest::keyedTestSample(-2);
        int32_t reason = 0;
        *keyBack = PRESPsReader_getKey(reader, &reason, &back, &handle, worker) ? back.key : -2;
        return handleText(handle.keyHash);
    }
    std::vector<std::string> takenHandles; /* takeKeyed: one per line taken */
    bool tookFor(std::vector<std::string> *taken, const std::string &line)
    {
        return eventually(
            [&] {
                takeKeyed(taken);
                return std::find(taken->begin(), taken->end(), line) != taken->end();
            },
            5s);
    }
    bool peerPrinted(const std::string &line)
    {
        return !peer.waitFor([&](const std::string &l) { return l == "keyed " + line; }, 5s)
                    .empty();
    }
};

/* Keyed instances each way: a write, a dispose and an unregister of one
 * instance each side are seen on the other as alive with data, disposed
 * and without writers (no data), under the instance of the key the
 * sample carried. With L our writer's disposals carry the key, which the
 * peer needs to find an instance whose key hash is a digest. */
TEST_P(InteropKeyedTest, InstanceLifecycleCrossesBothWays)
{
    LogCapture log;
    verboseOnRequest();
    keepAll = true;
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    std::vector<std::string> taken;
    bool fromPeer = false;
    for (int attempt = 0; attempt < 10 && !fromPeer; ++attempt) {
        ASSERT_TRUE(peer.send("write 1"));
        fromPeer = eventually(
            [&] {
                takeKeyed(&taken);
                return !taken.empty();
            },
            1000ms);
    }
    ASSERT_TRUE(fromPeer) << peer.text();
    EXPECT_EQ("1 alive valid", taken.front());
    bool toPeer = false;
    for (int attempt = 0; attempt < 10 && !toPeer; ++attempt) {
        const jixtest::KeyedTestSample s = sampleOf(101);
        int32_t reason = 0;
        ASSERT_EQ(
            1, PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(userWriter), &reason, -1,
                                          nullptr, nullptr, &s, nullptr, worker));
        toPeer =
            !peer.waitFor([](const std::string &l) { return l.compare(0, 10, "keyed 101 ") == 0; },
                          1000ms)
                 .empty();
    }
    ASSERT_TRUE(toPeer) << peer.text();

    /* the peer's instances 7 and 8: the peer sends its writes without a
     * key hash and its dispose and unregister with the key alone, and each
     * names the instance its write made, under the key hash computed apart
     * (the key big-endian, zero-padded or digested), which our lookup
     * finds while the instance lives and whose key our reader gives back */
    const std::string seven = GetParam().seven;
    const std::string eight = GetParam().eight;
    int32_t keyBack = 0;
    ASSERT_TRUE(peer.send("write 7"));
    EXPECT_TRUE(tookFor(&taken, "7 alive valid")) << ::testing::PrintToString(taken);
    EXPECT_EQ(seven, handleTakenWith(taken, "7 alive valid"));
    EXPECT_EQ(seven, lookedUp(7, &keyBack));
    EXPECT_EQ(7, keyBack);
    ASSERT_TRUE(peer.send("dispose 7"));
    EXPECT_TRUE(tookFor(&taken, "- disposed invalid")) << ::testing::PrintToString(taken);
    EXPECT_EQ(seven, handleTakenWith(taken, "- disposed invalid"));
    EXPECT_EQ(seven, lookedUp(7, &keyBack));
    EXPECT_EQ(7, keyBack);
    ASSERT_TRUE(peer.send("write 8"));
    EXPECT_TRUE(tookFor(&taken, "8 alive valid")) << ::testing::PrintToString(taken);
    EXPECT_EQ(eight, handleTakenWith(taken, "8 alive valid"));
    EXPECT_EQ(eight, lookedUp(8, &keyBack));
    EXPECT_EQ(8, keyBack);
    ASSERT_TRUE(peer.send("unregister 8"));
    EXPECT_TRUE(tookFor(&taken, "- nowriters invalid")) << ::testing::PrintToString(taken);
    EXPECT_EQ(eight, handleTakenWith(taken, "- nowriters invalid"));

    /* ours, 107 and 108 */
    PRESPsWriter *w = reinterpret_cast<PRESPsWriter *>(userWriter);
    int32_t reason = 0;
    jixtest::KeyedTestSample s = sampleOf(107);
    ASSERT_EQ(1, PRESPsWriter_writeInternal(w, &reason, -1, nullptr, nullptr, &s, nullptr, worker));
    EXPECT_TRUE(peerPrinted("107 alive valid")) << peer.text();
    ASSERT_EQ(1, PRESPsWriter_disposeInternal(w, &reason, nullptr, nullptr, &s, nullptr, worker))
        << reason;
    EXPECT_TRUE(peerPrinted("107 disposed invalid")) << peer.text();
    s = sampleOf(108);
    ASSERT_EQ(1, PRESPsWriter_writeInternal(w, &reason, -1, nullptr, nullptr, &s, nullptr, worker));
    EXPECT_TRUE(peerPrinted("108 alive valid")) << peer.text();
    ASSERT_EQ(1, PRESPsWriter_unregisterInstanceInternal(w, &reason, nullptr, &s, nullptr, nullptr,
                                                         worker))
        << reason;
    /* (an unregister carries the key hash alone, which the peer maps back
     * to its instance only when it is the key itself) */
    if (!GetParam().md5) {
        EXPECT_TRUE(peerPrinted("108 nowriters invalid")) << peer.text();
    }

    EXPECT_FALSE(log.contains("!EA")) << log.text();
    endCaptureDecoded();
}

INSTANTIATE_TEST_SUITE_P(
    Types, InteropKeyedTest,
    ::testing::Values(InteropKeyedCase{"K", false, "00000007000000000000000000000000",
                                       "00000008000000000000000000000000"},
                      InteropKeyedCase{"L", true, "d1224085d314dd62c6023cf9f8aef455",
                                       "1eb20451b512a95ba70fc26fe27a6b13"}),
    [](const ::testing::TestParamInfo<InteropKeyedCase> &info) {
        return std::string(info.param.name);
    });

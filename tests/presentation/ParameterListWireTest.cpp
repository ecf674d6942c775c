/* An inline QoS written with the parameter-list helpers (topic name, key
 * hash, a sample signature, the sentinel) rides a DATA of the message
 * generator through the netio sender, crosses UDP on 127.0.0.1 and is
 * checked by tshark: no malformed packet, no expert error, the topic name
 * and key hash decoded. The signature (0x8019) is this implementation's
 * vendor parameter; tshark may show it as unknown vendor data. */
#include "presentation/ParameterList.h"
#include "presentation/SampleSignature.h"

#include "GeneratorWireFixture.h"
#include "rtps/RtpsParameterId.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int serializeSignature(void *, const void *value, JIXCdrStream *stream, int, uint16_t, int,
                       void *)
{
    return PRESSampleSignature_serialize(nullptr, static_cast<const PRESSampleSignature *>(value),
                                         stream);
}

/* The inline QoS of one sample, in the given byte order. */
std::vector<char> inlineQos(bool bigEndian, const uint8_t keyHash[16],
                            const PRESSampleSignature *signature)
{
    std::vector<char> bytes(1024, 0);
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, bytes.data(), static_cast<int>(bytes.size()));
    s.swapBytes = bigEndian ? 1 : 0;
    s.endian = bigEndian ? JIX_CDR_BIG_ENDIAN : JIX_CDR_LITTLE_ENDIAN;
    s.zeroPadding = 1;
    EXPECT_TRUE(
        PRESTypePlugin_serializeStringParameter(&s, "Square", 256, MIG_RTPS_PID_TOPIC_NAME));
    EXPECT_TRUE(PRESTypePlugin_serializePrimitiveArrayParameter(
        &s, keyHash, 16, JIX_CDR_PRIMITIVE_OCTET, MIG_RTPS_PID_KEY_HASH));
    EXPECT_TRUE(PRESTypePlugin_serializeNonPrimitiveParameter(&s, signature, serializeSignature,
                                                              MIG_RTPS_PID_SAMPLE_SIGNATURE, 0, 0,
                                                              1, nullptr, nullptr));
    EXPECT_TRUE(PRESTypePlugin_serializeParameterSequenceEnd(&s));
    bytes.resize(static_cast<size_t>(JIXCdrStream_getCurrentPositionOffset(&s)));
    return bytes;
}

class ParameterListWireTest : public GeneratorWireFixture {};

TEST_F(ParameterListWireTest, InlineQosOfTheHelpersDecodesInTshark)
{
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    buildGenerator();

    const uint8_t keyHash[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
    PRESSampleSignature signature;
    std::memset(&signature, 0, sizeof signature);
    signature.epoch = 3;
    signature.nonce = 9;
    signature.length = 6;
    std::memcpy(signature.value, "signed", 6);

    const MIGRtpsGuid reader = {0, 0, 0, 0};
    const REDASequenceNumber sn = {0, 1};
    char payload[8] = {0, 1, 0, 0, 1, 2, 3, 4}; /* CDR_LE encapsulation + 4 */
    MIGGeneratorSerializedData data = {1, 8, payload};
    std::vector<char> qos[2];
    for (int big = 0; big <= 1; ++big) {
        qos[big] = inlineQos(big != 0, keyHash, &signature);
        /* Topic 16, key hash 20, signature 4 + 24 (8 + 4 + 4 + 6, padded), sentinel 4. */
        ASSERT_EQ(qos[big].size(), 16u + 20u + 28u + 4u);
        const VEXA_Transport_Buffer buffer = {static_cast<int32_t>(qos[big].size()),
                                              qos[big].data()};
        MIGGeneratorSample sample;
        /* Flags: inline QoS and data, little endian unless big. */
        const uint8_t flags = static_cast<uint8_t>(big ? 0x06 : 0x07);
        ASSERT_TRUE(MIGGeneratorSample_set(&sample, &sn, nullptr, nullptr, 0, nullptr, nullptr,
                                           nullptr, flags, 0, 0, nullptr, &buffer, nullptr,
                                           nullptr, nullptr, &data));
        ASSERT_TRUE(MIGGenerator_beginMessage(generator, big ? 0 : -1, nullptr, &destination, 1,
                                              0, nullptr, worker));
        ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &reader, 0x1c2, &sample, 0, worker));
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    }
    const std::string path = capture("pres_inline_qos", 2);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(malformed(path), "");
    int status = -1;
    const std::string ids = tsharkRun(path, "-T fields -e rtps.param.id", &status);
    EXPECT_EQ(ids, "0x0005,0x0070,0x8019,0x0001\n0x0005,0x0070,0x8019,0x0001\n") << ids;
    const std::string topics = tsharkRun(path, "-T fields -e rtps.param.topicName", &status);
    EXPECT_EQ(topics, "Square\nSquare\n") << topics;
    const std::string text = tsharkRun(path, "-V", &status);
    EXPECT_NE(text.find("PID_KEY_HASH"), std::string::npos) << text;
    EXPECT_NE(text.find("10111213"), std::string::npos) << "key hash octets decoded";
    std::remove(path.c_str());
}

}  // namespace

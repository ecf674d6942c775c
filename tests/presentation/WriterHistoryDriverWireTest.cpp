/* The inline QoS the driver writes, carried by the real message generator:
 * writes, disposals, unregistrations and a coherent set's end marker of a
 * keyed writer over the in-memory history, in both byte orders, as DATA
 * submessages through the netio sender and UDP on 127.0.0.1, then checked
 * by tshark: no malformed packet, no expert error, every parameter id in
 * order. The 0x8xxx parameters are this implementation's own (related
 * original writer info, related reader, source and related source GUIDs); tshark shows them as vendor data, so only their ids are
 * checked. */
#include "WriterHistoryDriverTestSupport.h"

#include "GeneratorWireFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using whdtest::Stand;

/* A stored change ready for the generator. */
struct Change {
    uint8_t flags;              /* submessage flags */
    std::vector<char> inlineQos;
    std::vector<char> payload;
    REDASequenceNumber sn;
};

Change changeOf(void *stored, bool little, uint8_t payloadFlag)
{
    auto *s = static_cast<WriterHistorySessionSample *>(stored);
    Change c;
    c.sn = s->sn;
    const REDABuffer &data = s->serializedData[0].buffer;
    if (data.pointer != nullptr && data.length > 0) c.payload.assign(data.pointer, data.pointer + data.length);
    if (s->inlineQos.pointer != nullptr) {
        c.inlineQos.assign(s->inlineQos.pointer, s->inlineQos.pointer + s->inlineQos.length);
    }
    c.flags = static_cast<uint8_t>((little ? 0x01 : 0) | (c.inlineQos.empty() ? 0 : 0x02) |
                                   (c.payload.empty() ? 0 : payloadFlag));
    return c;
}

/* The changes of one keyed writer whose history writes in the given order:
 * a write inside a coherent set with every GUID parameter, a disposal
 * with its key, an unregistration, and the set's end marker (a DATA
 * without list or payload). */
std::vector<Change> changesOf(bool little)
{
    std::vector<Change> out;
    whdtest::g_keyKind = PRES_TYPEPLUGIN_USER_KEY;
    Stand stand(false);
    stand.type.serializeFnc = whdtest::serializeValue;
    stand.type.serializeKeyFnc = whdtest::serializeValue;
    stand.type.getSerializedSampleSizeFnc = whdtest::sizeOfValue;
    stand.property.historyEndianness = little ? 1 : 0;
    stand.property.sendWindowSize = 0;
    EXPECT_NE(stand.create(), nullptr);
    if (stand.driver == nullptr) return out;
    PRESWriterHistoryDriver *d = stand.driver;
    EXPECT_EQ(PRESWriterHistoryDriver_enable(d, nullptr), 1);
    EXPECT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(d), 0);

    PRESWriterHistoryDriverInstanceHandle given{}, handle{};
    given.keyHash.length = 16;
    for (int i = 0; i < 16; ++i) given.keyHash.value[i] = static_cast<uint8_t>(0x10 + i);
    given.isValid = 1;
    const JIXNtpTime ts = {1, 0};
    const uint32_t value = 0x11223344;
    int32_t reason = -1;
    EXPECT_EQ(PRESWriterHistoryDriver_registerInstance(d, &reason, &handle, &value, &given, &ts,
                                                       nullptr),
              1);
    void *samples[1] = {};
    uint32_t count = 0;
    /* Keeps what the add just stored (called after the add returns). */
    auto keep = [&](int ok, uint8_t payloadFlag) {
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(count, 1u);
        for (uint32_t i = 0; i < count; ++i) {
            out.push_back(changeOf(samples[i], little, payloadFlag));
            PRESWriterHistoryDriver_finish(d, samples[i], nullptr);
        }
    };
    PRESWriterHistoryDriverWriteParameters p{};
    p.directedReaderGuid = {0x0A0B0C0D, 1, 2, 0x107};
    p.relatedReaderGuid = {0x0A, 0, 0, 0x1C7};
    p.sourceGuid = {0x0B, 0, 0, 0x1C2};
    p.relatedSourceGuid = {0x0C, 0, 0, 0x1C3};
    PRESOriginalWriterInfo original = {{0x44, 0x55, 0x66, 0x102}, {0, 3}};
    const PRESOriginalWriterInfo related = {{0x77, 0x88, 0x99, 0x202}, {0, 9}};
    count = 0;
    int ok = PRESWriterHistoryDriver_addWrite(d, &reason, nullptr, samples, &count, little ? 1 : 0,
                                              &original, &related, &value, &handle, &ts, 1, 0, &p,
                                              nullptr);
    keep(ok, 0x04);
    count = 0;
    ok = PRESWriterHistoryDriver_addDispose(d, &reason, nullptr, samples, &count, nullptr, nullptr,
                                            &value, &handle, &ts, 1, 0, nullptr, nullptr);
    keep(ok, 0x08);
    count = 0;
    ok = PRESWriterHistoryDriver_unregisterInstance(d, &reason, nullptr, samples, &count, nullptr,
                                                    nullptr, &value, &handle, &ts, 1, 0, nullptr,
                                                    nullptr);
    keep(ok, 0x08);
    count = 0;
    ok = PRESWriterHistoryDriver_endCoherentChanges(d, &reason, samples, &count, nullptr);
    keep(ok, 0x04);
    whdtest::g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
    return out;
}

class WriterHistoryDriverWireTest : public GeneratorWireFixture {};

TEST_F(WriterHistoryDriverWireTest, InlineQosInsideDataDecodesInTshark)
{
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    buildGenerator();
    const MIGRtpsGuid reader = {0, 0, 0, 0};
    size_t changes = 0;
    for (int little = 1; little >= 0; --little) {
        const std::vector<Change> list = changesOf(little != 0);
        ASSERT_EQ(list.size(), 4u);
        for (const Change &c : list) {
            const VEXA_Transport_Buffer qos = {static_cast<int32_t>(c.inlineQos.size()),
                                               const_cast<char *>(c.inlineQos.data())};
            MIGGeneratorSerializedData data = {1, static_cast<int32_t>(c.payload.size()),
                                               const_cast<char *>(c.payload.data())};
            MIGGeneratorSample sample;
            ASSERT_TRUE(MIGGeneratorSample_set(&sample, &c.sn, nullptr, nullptr, 0, nullptr, nullptr,
                                               nullptr, c.flags, 0, 0, nullptr,
                                               c.inlineQos.empty() ? nullptr : &qos, nullptr,
                                               nullptr, nullptr, c.payload.empty() ? nullptr : &data));
            ASSERT_TRUE(MIGGenerator_beginMessage(generator, little ? -1 : 0, nullptr, &destination,
                                                  1, 0, nullptr, worker));
            ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &reader, 0x102, &sample, 0, worker));
            ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
            ++changes;
        }
    }
    const std::string path = capture("pres_whd_inline_qos", changes);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(malformed(path), "");
    int status = -1;
    const std::string perChange[] = {
        "0x0061,0x800f,0x0056,0x0070,0x0057,0x8010,0x8011,0x8012,0x0001",
        "0x0056,0x0070,0x0071,0x0001",
        "0x0056,0x0070,0x0071,0x0001",
        "", /* the in-memory history's end marker carries no set number: no list */
    };
    std::string expected;
    for (int order = 0; order < 2; ++order) {
        for (const std::string &ids : perChange) expected += ids + "\n";
    }
    const std::string ids = tsharkRun(path, "-T fields -e rtps.param.id", &status);
    EXPECT_EQ(ids, expected);
    const std::string statuses = tsharkRun(path, "-T fields -e rtps.param.status_info", &status);
    EXPECT_EQ(statuses, "\n0x00000001\n0x00000002\n\n\n0x00000001\n0x00000002\n\n") << statuses;
    const std::string text = tsharkRun(path, "-V", &status);
    EXPECT_NE(text.find("PID_KEY_HASH"), std::string::npos);
    EXPECT_NE(text.find("10111213:14151617:18191a1b:1c1d1e1f"), std::string::npos) << "key hash";
    EXPECT_NE(text.find("PID_COHERENT_SET"), std::string::npos);
    EXPECT_NE(text.find("PID_ORIGINAL_WRITER_INFO"), std::string::npos);
    EXPECT_NE(text.find("PID_DIRECTED_WRITE"), std::string::npos);
    if (!HasFailure()) std::remove(path.c_str());
}

}  // namespace

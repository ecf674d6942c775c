/* The inline QoS the driver writes, carried by the real message generator:
 * writes, disposals, unregistrations and a coherent set's end marker of a
 * keyed writer over the in-memory history, in both byte orders, as DATA
 * submessages through the netio sender and UDP on 127.0.0.1, then checked
 * by tshark: no malformed packet, no expert error, every parameter id in
 * order. The 0x8xxx parameters are this implementation's own (related
 * original writer info, related reader, source and related source GUIDs); tshark shows them as vendor data, so only their ids are
 * checked. A keyed batching writer's batches (writes, a disposal with its
 * key, the key hash in every entry) go out as DATA_BATCH the same way. */
#include "WriterHistoryDriverTestSupport.h"

#include "GeneratorWireFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using whdtest::Stand;

/* A stored change ready for the generator. */
struct Change {
    uint8_t flags;              /* submessage flags */
    // Empty when the stored sample has no inline QoS; the test then passes the generator a null
    // list instead of an empty one.
    std::vector<char> inlineQos;
    std::vector<char> payload;
    REDASequenceNumber sn;
};

// Copies everything needed out of the stored sample, because keep calls
// PRESWriterHistoryDriver_finish on it right afterwards and the Change must not point into the
// history. payloadFlag is the bit to set if there turns out to be a payload.
Change changeOf(void *stored, bool little, uint8_t payloadFlag)
{
    auto *s = static_cast<WriterHistorySessionSample *>(stored);
    Change c;
    c.sn = s->sn;
    const REDABuffer &data = s->serializedData[0].buffer;
    // A null or zero-length buffer leaves payload empty, which the flags below and the generator
    // call read as "no payload".
    if (data.pointer != nullptr && data.length > 0) c.payload.assign(data.pointer, data.pointer + data.length);
    if (s->inlineQos.pointer != nullptr) {
        c.inlineQos.assign(s->inlineQos.pointer, s->inlineQos.pointer + s->inlineQos.length);
    }
    // The flags are derived from what was really stored, so they cannot disagree with the octets
    // sent. A little-endian write with list and payload gives 0x01 | 0x02 | 0x04 = 0x07, a
    // big-endian disposal 0x02 | 0x08 = 0x0a, and an end marker with neither just 0x01 or 0x00.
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
    // The value is its own key: one function serializes both, so a disposal's key payload has the
    // same form as a write's data.
    stand.type.serializeFnc = whdtest::serializeValue;
    stand.type.serializeKeyFnc = whdtest::serializeValue;
    stand.type.getSerializedSampleSizeFnc = whdtest::sizeOfValue;
    // The history serializes in this order when a change is added, so it has to match the
    // endianness flag in changeOf and the order the test gives to beginMessage.
    stand.property.historyEndianness = little ? 1 : 0;
    stand.property.sendWindowSize = 0;
    EXPECT_NE(stand.create(), nullptr);
    // EXPECT_NE does not stop the function, so a failed create returns an empty list here and the
    // caller's size check ends the test.
    if (stand.driver == nullptr) return out;
    PRESWriterHistoryDriver *d = stand.driver;
    EXPECT_EQ(PRESWriterHistoryDriver_enable(d, nullptr), 1);
    // Opened before the first write and ended only after the unregistration, so that all three
    // changes in between carry the coherent set parameter, 0x0056 in the expected lists.
    EXPECT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(d), 0);

    PRESWriterHistoryDriverInstanceHandle given{}, handle{};
    given.keyHash.length = 16;
    // Octets 0x10 to 0x1f, a pattern easy to find again: tshark must print it as
    // 10111213:14151617:18191a1b:1c1d1e1f.
    for (int i = 0; i < 16; ++i) given.keyHash.value[i] = static_cast<uint8_t>(0x10 + i);
    given.isValid = 1;
    const JIXNtpTime ts = {1, 0};
    const uint32_t value = 0x11223344;
    int32_t reason = -1;
    // Fills handle, which the write, the disposal and the unregistration below all pass on to name
    // the same instance.
    EXPECT_EQ(PRESWriterHistoryDriver_registerInstance(d, &reason, &handle, &value, &given, &ts,
                                                       nullptr),
              1);
    // Room for one sample per call. count is set back to 0 before each add, and keep checks that
    // exactly one came out.
    void *samples[1] = {};
    uint32_t count = 0;
    /* Keeps what the add just stored (called after the add returns). */
    auto keep = [&](int ok, uint8_t payloadFlag) {
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(count, 1u);
        for (uint32_t i = 0; i < count; ++i) {
            out.push_back(changeOf(samples[i], little, payloadFlag));
            // Comes after changeOf has copied the sample; the stored pointer is not used again
            // once it is finished.
            PRESWriterHistoryDriver_finish(d, samples[i], nullptr);
        }
    };
    PRESWriterHistoryDriverWriteParameters p{};
    // Each GUID has its own values, and each adds one parameter to the write's list. The later
    // calls pass null parameters, so their lists are shorter.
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
    // In a DATA submessage 0x08 marks the payload as a serialized key, where 0x04 marks it as
    // data. The unregistration below uses the same flag.
    keep(ok, 0x08);
    count = 0;
    ok = PRESWriterHistoryDriver_unregisterInstance(d, &reason, nullptr, samples, &count, nullptr,
                                                    nullptr, &value, &handle, &ts, 1, 0, nullptr,
                                                    nullptr);
    keep(ok, 0x08);
    count = 0;
    ok = PRESWriterHistoryDriver_endCoherentChanges(d, &reason, samples, &count, nullptr);
    // The 0x04 has no effect as long as the marker has no payload, since changeOf drops the
    // payload flag then.
    keep(ok, 0x04);
    // The key kind is a global shared with other tests, so it is put back once the last change is
    // taken.
    whdtest::g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
    return out;
}

class WriterHistoryDriverWireTest : public GeneratorWireFixture {};

// Sends every change as a message of its own, so that each line tshark prints belongs to one
// change and can be compared by position.
TEST_F(WriterHistoryDriverWireTest, InlineQosInsideDataDecodesInTshark)
{
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    buildGenerator();
    const MIGRtpsGuid reader = {0, 0, 0, 0};
    size_t changes = 0;
    // Little-endian goes first; the expected strings below rely on this order and on the order of
    // changes within each list.
    for (int little = 1; little >= 0; --little) {
        const std::vector<Change> list = changesOf(little != 0);
        ASSERT_EQ(list.size(), 4u);
        for (const Change &c : list) {
            // qos and data only point into the vectors of c, which stay alive and unchanged until
            // the message is finished.
            const VEXA_Transport_Buffer qos = {static_cast<int32_t>(c.inlineQos.size()),
                                               const_cast<char *>(c.inlineQos.data())};
            MIGGeneratorSerializedData data = {1, static_cast<int32_t>(c.payload.size()),
                                               const_cast<char *>(c.payload.data())};
            MIGGeneratorSample sample;
            // An empty list or payload is passed as null, in step with the flag bits that changeOf
            // left clear.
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
    // Two byte orders of four changes make eight messages for the capture to hold.
    const std::string path = capture("pres_whd_inline_qos", changes);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(malformed(path), "");
    int status = -1;
    // One entry per change, in sending order. 0x0001 is the sentinel that ends a list. The
    // disposal and the unregistration have the same ids and differ only in their status info
    // value, checked further down.
    const std::string perChange[] = {
        "0x0061,0x800f,0x0056,0x0070,0x0057,0x8010,0x8011,0x8012,0x0001",
        "0x0056,0x0070,0x0071,0x0001",
        "0x0056,0x0070,0x0071,0x0001",
        "", /* the in-memory history's end marker carries no set number: no list */
    };
    std::string expected;
    for (int order = 0; order < 2; ++order) {
        // An empty entry still adds its newline, as tshark prints a blank line for a packet
        // without the field.
        for (const std::string &ids : perChange) expected += ids + "\n";
    }
    const std::string ids = tsharkRun(path, "-T fields -e rtps.param.id", &status);
    EXPECT_EQ(ids, expected);
    const std::string statuses = tsharkRun(path, "-T fields -e rtps.param.status_info", &status);
    // Per byte order: blank for the write, 1 for the disposal, 2 for the unregistration, blank for
    // the end marker.
    EXPECT_EQ(statuses, "\n0x00000001\n0x00000002\n\n\n0x00000001\n0x00000002\n\n") << statuses;
    const std::string text = tsharkRun(path, "-V", &status);
    EXPECT_NE(text.find("PID_KEY_HASH"), std::string::npos);
    EXPECT_NE(text.find("10111213:14151617:18191a1b:1c1d1e1f"), std::string::npos) << "key hash";
    EXPECT_NE(text.find("PID_COHERENT_SET"), std::string::npos);
    EXPECT_NE(text.find("PID_ORIGINAL_WRITER_INFO"), std::string::npos);
    EXPECT_NE(text.find("PID_DIRECTED_WRITE"), std::string::npos);
    // After a failure the capture stays on disk so that it can be opened by hand.
    if (!HasFailure()) std::remove(path.c_str());
}

/* A batch of a keyed batching writer in the given order: two writes of
 * one instance, one of another and a disposal of the first. */
struct StoredBatch {
    // info is the list of per-sample entries, including its leading 4-octet length; data is the
    // serialized samples.
    std::vector<char> info, data;
    REDASequenceNumber sn, virtualSn;
    uint32_t span = 0;
    uint32_t count = 0;
};

// Takes the value's four octets as they lie in memory, so the hash is the same whichever byte
// order the history uses. Equal values therefore mean the same instance.
int keyHashOfValue(PRESTypePluginEndpointData, MIGRtpsKeyHash *key, const void *sample)
{
    // The value covers only 4 of the 16 octets; the rest must be cleared to give equal values
    // equal hashes.
    std::memset(key->value, 0, sizeof key->value);
    std::memcpy(key->value, sample, 4);
    key->length = 16;
    return 1;
}

StoredBatch batchOf(bool little)
{
    StoredBatch out{};
    whdtest::g_keyKind = PRES_TYPEPLUGIN_USER_KEY;
    Stand stand(false);
    stand.type.serializeFnc = whdtest::serializeValue;
    stand.type.serializeKeyFnc = whdtest::serializeValue;
    stand.type.getSerializedSampleSizeFnc = whdtest::sizeOfValue;
    stand.type.instanceToKeyHashFnc = keyHashOfValue;
    stand.property.historyEndianness = little ? 1 : 0;
    stand.property.sendWindowSize = 0;
    stand.property.batch.enable = 1;
    // Above the four samples added, so the count limit is not reached and the explicit flush hands
    // out the batch.
    stand.property.batch.maxSamples = 10;
    stand.property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
    EXPECT_NE(stand.create(), nullptr);
    if (stand.driver == nullptr) return out;
    PRESWriterHistoryDriver *d = stand.driver;
    EXPECT_EQ(PRESWriterHistoryDriver_enable(d, nullptr), 1);
    PRESWriterHistoryDriverInstanceHandle nil{};
    nil.keyHash.length = 16;
    const JIXNtpTime ts = {1, 0};
    const uint32_t values[4] = {0x11223344, 0x11223344, 0x55667788, 0x11223344};
    const int32_t kinds[4] = {0, 0, 0, WRITERHISTORY_SAMPLE_KIND_DISPOSE};
    for (int i = 0; i < 4; ++i) {
        int flushNeeded = 0;
        int32_t reason = 0;
        EXPECT_EQ(PRESWriterHistoryDriver_serializeSampleInBatch(
                      d, &reason, nullptr, &flushNeeded, kinds[i], -1, nullptr, nullptr, nullptr,
                      &values[i], &nil, &ts, 0, 0, nullptr, nullptr),
                  1);
    }
    void *batches[1] = {};
    int32_t sessions[1] = {};
    uint32_t flushed = 0;
    int32_t reason = 0;
    EXPECT_EQ(PRESWriterHistoryDriver_flush(d, &reason, nullptr, nullptr, batches, &flushed,
                                            sessions, nullptr, 1, nullptr),
              1);
    EXPECT_EQ(flushed, 1u);
    // The check above does not stop the function; without a flushed batch, batches[0] is still
    // null and must not be read.
    if (flushed == 1) {
        auto *b = static_cast<WriterHistorySessionSample *>(batches[0]);
        const char *list = static_cast<const char *>(b->batchSampleInfo[0].pointer);
        JIXCdrStream w;
        JIXCdrStream_init(&w);
        // The list's size is known only from its first four octets, so the stream is attached to
        // just those.
        JIXCdrStream_attachBuffer(&w, const_cast<char *>(list), 4);
        w.endian = little ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN;
        // The length was written in the history's order. Without the swap on a host of the other
        // order, a length of 64 (0x00000040) would read as 0x40000000 and the copy below would run
        // far past the list.
        w.swapBytes = w.endian != w.hostEndian;
        uint32_t length = 0;
        JIXCdrStream_deserializeUnsignedLong(&w, &length);
        // The length does not count its own four octets: a length of 64 copies 68.
        out.info.assign(list, list + 4 + length);
        const REDABuffer &data = b->serializedData[0].buffer;
        out.data.assign(data.pointer, data.pointer + data.length);
        out.sn = b->sn;
        out.virtualSn = b->virtualSn;
        out.span = b->batchVirtualSnCount;
        out.count = static_cast<uint32_t>(b->batchStatus->sampleCount);
        PRESWriterHistoryDriver_finish(d, batches[0], nullptr);
    }
    whdtest::g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
    return out;
}

TEST_F(WriterHistoryDriverWireTest, BatchesGoOutAsDataBatchAndDecodeInTshark)
{
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    buildGenerator();
    const MIGRtpsGuid reader = {0, 0, 0, 0};
    for (int little = 1; little >= 0; --little) {
        const StoredBatch b = batchOf(little != 0);
        ASSERT_EQ(b.count, 4u);
        // The span is the offset from the first to the last sample number, one less than the four
        // samples.
        ASSERT_EQ(b.span, 3u);
        const VEXA_Transport_Buffer info = {static_cast<int32_t>(b.info.size()),
                                            const_cast<char *>(b.info.data())};
        MIGGeneratorSerializedData data = {static_cast<uint16_t>(little ? 1 : 0),
                                           static_cast<int32_t>(b.data.size()),
                                           const_cast<char *>(b.data.data())};
        MIGGeneratorSample sample;
        ASSERT_TRUE(MIGGeneratorSample_set(&sample, &b.sn, nullptr, &b.virtualSn, b.span, nullptr,
                                           nullptr, nullptr, static_cast<uint8_t>(little ? 1 : 0), 0,
                                           0, nullptr, nullptr, nullptr, nullptr, &info, &data));
        // Assigned after MIGGeneratorSample_set, whose arguments do not include the sample count.
        sample.batchSampleCount = b.count;
        ASSERT_TRUE(MIGGenerator_beginMessage(generator, little ? -1 : 0, nullptr, &destination, 1,
                                              0, nullptr, worker));
        ASSERT_TRUE(MIGGenerator_addDataBatch(generator, nullptr, &reader, 0x102, &sample, 0, worker));
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    }
    const std::string path = capture("pres_whd_batch", 2);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(malformed(path), "");
    int status = -1;
    const std::string text = tsharkRun(path, "-V", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find("DATA_BATCH"), std::string::npos) << text.substr(0, 2000);
    /* The batch header and every entry's data length (4 octets each). */
    EXPECT_EQ(tsharkRun(path, "-T fields -e rtps.data_batch.sample_count", &status), "4\n4\n");
    EXPECT_EQ(tsharkRun(path, "-T fields -e rtps.data_batch.offset_to_last_sample_sn", &status),
              "3\n3\n");
    // The disposal's entry is 4 octets too, since its key is the value itself.
    EXPECT_EQ(tsharkRun(path, "-T fields -e rtps.data_batch.serialized_data_length", &status),
              "4,4,4,4\n4,4,4,4\n");
    // Each of the four entries has its own list closed by 0x0001; only the disposal, last in the
    // batch, adds the status info 0x0071 to the key hash 0x0070.
    EXPECT_EQ(tsharkRun(path, "-T fields -e rtps.param.id", &status),
              "0x0070,0x0001,0x0070,0x0001,0x0070,0x0001,0x0070,0x0071,0x0001\n"
              "0x0070,0x0001,0x0070,0x0001,0x0070,0x0001,0x0070,0x0071,0x0001\n");
    if (!HasFailure()) std::remove(path.c_str());
}

}  // namespace

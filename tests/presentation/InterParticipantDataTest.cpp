/* The participant liveliness message: golden octets in both byte orders,
 * the key hash, the data limit of a reader, refused encapsulations and cut
 * streams, the maximum sizes, and the message in a DATA submessage decoded
 * by tshark. */
#include "presentation/InterParticipantData.h"

#include "GeneratorWireFixture.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Octets = std::vector<uint8_t>;

// The octets of the first three words all differ, so a swapped word or octet shows at once. The
// last word is the message kind, 1 here.
const PRESInterParticipantKey kKey = {0x01020304, 0x05060708, 0x090A0B0C, 1};

/* The key words as every stream carries them. */
const Octets kKeyOctets = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                           0x09, 0x0A, 0x0B, 0x0C, 0x00, 0x00, 0x00, 0x01};

// Joins the pieces of an expected stream in order: encapsulation header, key, length word, data
// octets. An empty piece adds nothing.
Octets concat(std::initializer_list<Octets> parts)
{
    Octets out;
    for (const Octets &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

/* An endpoint of the plug-in: participant data and endpoint data from its
 * own slots, with the data-limit property when given. */
struct Endpoint {
    // These three stay null when their step of the constructor fails or is not reached, and the
    // destructor tests each before it releases it.
    PRESTypePlugin *plugin = nullptr;
    PRESTypePluginParticipantData participant = nullptr;
    PRESTypePluginEndpointData data = nullptr;
    PRESTypePluginAttribute attribute = {PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH_PROPERTY, "", 0};

    // Cannot return an error, so a failed attach shows as a null data member, which a test checks
    // before it uses the endpoint. With a null limit the property list stays empty and the
    // endpoint sees no data-limit property at all.
    explicit Endpoint(const char *limit, int32_t kind = PRES_TYPEPLUGIN_ENDPOINT_KIND_READER)
    {
        plugin = PRESInterParticipantDataTypePlugin_new();
        if (plugin == nullptr) return;
        PRESTypePluginParticipantInfo pinfo = {};
        participant = plugin->onParticipantAttached(nullptr, &pinfo, 1, nullptr, nullptr);
        PRESTypePluginEndpointInfo info = {};
        info.endpointKind = kind;
        info.initialSamples = 1;
        // Also bounds the pool of data buffers: a reader can hold two samples with data, and a
        // third is refused.
        info.maxSamples = 2;
        info.maxBatches = 1;
        if (limit != nullptr) {
            attribute.value = limit;
            // Points at the member, which outlives this block; a local attribute declared here
            // would be gone before the attach call below reads it.
            info.properties = {1, &attribute};
        }
        data = plugin->onEndpointAttached(participant, &info, 1, nullptr);
    }
    // Releases in the reverse order of the constructor: the endpoint data hangs on the participant
    // data, and both are released through slots of the plug-in record, which therefore goes last.
    ~Endpoint()
    {
        if (plugin == nullptr) return;
        if (data != nullptr) plugin->onEndpointDetached(data);
        if (participant != nullptr) plugin->onParticipantDetached(participant);
        PRESInterParticipantDataPlugin_delete(plugin);
    }
    // Returns the octets up to the stream's final position. A refused write gives an empty vector,
    // which no golden stream equals, so a failure shows up in the comparison. The longest message
    // of these tests, 24 octets and 5 of data, fits the buffer easily.
    Octets serialize(const PRESInterParticipantParameter &sample, uint16_t id, bool header = true)
    {
        char buffer[256] = {};
        JIXCdrStream stream;
        JIXCdrStream_init(&stream);
        JIXCdrStream_attachBuffer(&stream, buffer, sizeof buffer);
        if (!plugin->serializeFnc(data, &sample, &stream, header ? 1 : 0, id, 1, nullptr)) {
            return {};
        }
        return Octets(buffer, stream.position);
    }
    /* Reads octets into sample; 1 accepted, 0 refused. */
    int deserialize(const Octets &octets, PRESInterParticipantParameter *sample)
    {
        // The stream wants a writable buffer while the caller's octets are const, so it reads a
        // copy. The copy ends exactly where the message ends, which lets the cut-stream test rely
        // on the stream's bound.
        std::vector<char> copy(octets.begin(), octets.end());
        JIXCdrStream stream;
        JIXCdrStream_init(&stream);
        JIXCdrStream_attachBuffer(&stream, copy.data(), static_cast<int>(copy.size()));
        void *out = sample;
        int drop = 0;
        return plugin->deserializeFnc(data, &out, &drop, &stream, 1, 1, nullptr);
    }
};

// Borrows octets without copying them: the caller's array must outlive the sample. Both counts of
// the sequence get the same length.
PRESInterParticipantParameter sampleOf(const PRESInterParticipantKey &key, uint8_t *octets = nullptr,
                                       uint32_t length = 0)
{
    PRESInterParticipantParameter s = {};
    s.key = key;
    s.data = {length, length, octets};
    return s;
}

}  // namespace

TEST(InterParticipantDataTest, GoldenOctetsInBothOrdersAndTheKeyHash)
{
    Endpoint writer(nullptr, PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER);
    ASSERT_NE(nullptr, writer.data);
    const PRESInterParticipantParameter sample = sampleOf(kKey);
    // 4 octets of header, 16 of key and a zero length word make 24. The header's second octet
    // names the byte order: 1 little-endian, 0 big-endian.
    const Octets little = concat({{0x00, 0x01, 0x00, 0x00}, kKeyOctets, {0, 0, 0, 0}});
    EXPECT_EQ(little, writer.serialize(sample, JIX_CDR_ENCAPSULATION_ID_CDR_LE));
    EXPECT_EQ(24u, little.size());
    const Octets big = concat({{0x00, 0x00, 0x00, 0x00}, kKeyOctets, {0, 0, 0, 0}});
    EXPECT_EQ(big, writer.serialize(sample, JIX_CDR_ENCAPSULATION_ID_CDR_BE));
    /* The length follows the stream's order, the key does not. */
    uint8_t three[3] = {7, 8, 9};
    const PRESInterParticipantParameter carrying = sampleOf(kKey, three, 3);
    EXPECT_EQ(concat({{0x00, 0x01, 0x00, 0x00}, kKeyOctets, {3, 0, 0, 0}, {7, 8, 9}}),
              writer.serialize(carrying, JIX_CDR_ENCAPSULATION_ID_CDR_LE));
    EXPECT_EQ(concat({{0x00, 0x00, 0x00, 0x00}, kKeyOctets, {0, 0, 0, 3}, {7, 8, 9}}),
              writer.serialize(carrying, JIX_CDR_ENCAPSULATION_ID_CDR_BE));
    /* The key alone, with and without header. */
    char buffer[32] = {};
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, buffer, sizeof buffer);
    ASSERT_TRUE(writer.plugin->serializeKeyFnc(writer.data, &sample, &stream, 1,
                                               JIX_CDR_ENCAPSULATION_ID_CDR_LE, 1, nullptr));
    EXPECT_EQ(concat({{0x00, 0x01, 0x00, 0x00}, kKeyOctets}), Octets(buffer, stream.position));

    MIGRtpsKeyHash hash = {};
    ASSERT_TRUE(writer.plugin->instanceToKeyHashFnc(writer.data, &hash, &sample.key));
    EXPECT_EQ(16u, hash.length);
    // The four key words fill the 16 octets of the hash exactly, so the hash is the key as the
    // stream carries it, with neither padding nor a digest.
    EXPECT_EQ(kKeyOctets, Octets(hash.value, hash.value + 16));

    /* Both read back; the reader's hash from the serialized sample agrees. */
    Endpoint reader(nullptr);
    ASSERT_NE(nullptr, reader.data);
    for (const Octets *octets : {&little, &big}) {
        // Starts with a zeroed key, so the comparison below can pass only if the reader really
        // filled it in.
        PRESInterParticipantParameter back = sampleOf({});
        ASSERT_EQ(1, reader.deserialize(*octets, &back));
        // The sample holds its words in host order, so this also proves that the reader turned the
        // key octets back into numbers whichever order the header names.
        EXPECT_EQ(0, std::memcmp(&kKey, &back.key, sizeof kKey));
        EXPECT_EQ(0u, back.data.length);
        // deserialize() read a copy of its own; the hash slot needs a stream that stands at the
        // header again.
        std::vector<char> copy(octets->begin(), octets->end());
        JIXCdrStream in;
        JIXCdrStream_init(&in);
        JIXCdrStream_attachBuffer(&in, copy.data(), static_cast<int>(copy.size()));
        MIGRtpsKeyHash fromWire = {};
        ASSERT_TRUE(reader.plugin->serializedSampleToKeyHashFnc(reader.data, &in, &fromWire, 1,
                                                                nullptr));
        // One hash for both streams: a key that followed the stream's byte order would give two
        // hashes for the same instance.
        EXPECT_EQ(0, std::memcmp(hash.value, fromWire.value, 16));
    }
    EXPECT_EQ(PRES_TYPEPLUGIN_USER_KEY, writer.plugin->getKeyKindFnc());
    EXPECT_STREQ("PRESInterParticipant", writer.plugin->endpointTypeName);
    EXPECT_EQ(PRES_TYPEPLUGIN_KIND_C, writer.plugin->kindAndVersion.kind);
}

TEST(InterParticipantDataTest, ReaderDataLimitComesFromItsProperty)
{
    struct Case {
        const char *limit; /* the property, or NULL */
        uint32_t length;   /* data octets received */
        int accepted;
    };
    // An absent property acts like a limit of 0: one octet is refused, an empty message is
    // accepted. The limit itself is still allowed, so with "4" a length of 4 passes and 5 does
    // not.
    const Case cases[] = {
        {nullptr, 0, 1}, {nullptr, 1, 0}, {"0", 1, 0}, {"1", 1, 1},
        {"4", 4, 1},     {"4", 5, 0},     {"4", 0, 1},
    };
    // Attached without the property, yet it writes the data octets of the accepted cases: the
    // limit under test is the reader's.
    Endpoint writer(nullptr, PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER);
    uint8_t octets[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.limit ? c.limit : "absent") << ", " << c.length);
        // The limit is given at attach time, so each case needs a reader of its own.
        Endpoint reader(c.limit);
        ASSERT_NE(nullptr, reader.data);
        const Octets wire =
            writer.serialize(sampleOf(kKey, octets, c.length), JIX_CDR_ENCAPSULATION_ID_CDR_LE);
        void *handle = nullptr;
        auto *sample = static_cast<PRESInterParticipantParameter *>(
            reader.plugin->getSampleFnc(reader.data, &handle));
        ASSERT_NE(nullptr, sample);
        EXPECT_EQ(c.accepted, reader.deserialize(wire, sample));
        if (c.accepted && c.length > 0) {
            ASSERT_EQ(c.length, sample->data.length);
            EXPECT_EQ(0, std::memcmp(octets, sample->data.octets, c.length));
        } else {
            // Reached for refused messages and for accepted empty ones. In both the data pointer
            // must be null, or a buffer of the bounded pool would stay taken without data to show
            // for it.
            EXPECT_EQ(nullptr, sample->data.octets) << "no pool buffer kept";
        }
        reader.plugin->returnSampleFnc(reader.data, sample, handle);
        // Reads the sample after its return: it goes back to the reader's pool with its data
        // buffer already detached, so the next loan starts without old data.
        EXPECT_EQ(nullptr, sample->data.octets);
    }

    /* The pool is bounded by the endpoint's maximal sample count (2). */
    Endpoint reader("4");
    const Octets wire = writer.serialize(sampleOf(kKey, octets, 2), JIX_CDR_ENCAPSULATION_ID_CDR_BE);
    void *handles[2] = {};
    PRESInterParticipantParameter *held[2] = {};
    for (int i = 0; i < 2; ++i) {
        held[i] = static_cast<PRESInterParticipantParameter *>(
            reader.plugin->getSampleFnc(reader.data, &handles[i]));
        ASSERT_NE(nullptr, held[i]);
        EXPECT_EQ(1, reader.deserialize(wire, held[i]));
    }
    // Lives on the stack and not in the sample pool, so the refusal below can come only from the
    // data buffers, both of which are held.
    PRESInterParticipantParameter third = {};
    EXPECT_EQ(0, reader.deserialize(wire, &third)) << "the data pool is exhausted";
    EXPECT_EQ(nullptr, third.data.octets);
    for (int i = 0; i < 2; ++i) reader.plugin->returnSampleFnc(reader.data, held[i], handles[i]);
}

TEST(InterParticipantDataTest, RefusedEncapsulationsAndCutStreams)
{
    Endpoint writer(nullptr, PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER);
    Endpoint reader("4");
    // 26 octets: header 4, key 16, length word 4, data 2. The tests below change or shorten this
    // stream.
    const Octets whole = concat({{0x00, 0x03, 0x00, 0x00}, kKeyOctets, {2, 0, 0, 0}, {5, 6}});
    void *handle = nullptr;
    auto *pooled = static_cast<PRESInterParticipantParameter *>(
        reader.plugin->getSampleFnc(reader.data, &handle));
    ASSERT_NE(nullptr, pooled);
    // Proves the stream good before it is altered, so that each refusal below is due to the
    // alteration.
    ASSERT_EQ(1, reader.deserialize(whole, pooled)) << "id 3 reads little-endian";
    EXPECT_EQ(2u, pooled->data.length);
    // Gives the data buffer back first, so the refusals that follow cannot be blamed on a drained
    // pool.
    reader.plugin->returnSampleFnc(reader.data, pooled, handle);
    PRESInterParticipantParameter back = {};
    for (uint8_t id : {4, 5, 0x10}) {
        Octets other = whole;
        // The id is a 16-bit word sent high octet first; its low octet is the second one, and the
        // high octet stays 0.
        other[1] = id;
        EXPECT_EQ(0, reader.deserialize(other, &back)) << "id " << int(id);
    }
    // Runs from an empty stream to one octet short. At 25, for example, the length word promises 2
    // octets but 1 is left; a buffer already taken from the pool must be given back before the
    // refusal.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        EXPECT_EQ(0, reader.deserialize(Octets(whole.begin(), whole.begin() + cut), &back))
            << "cut at " << cut;
        EXPECT_EQ(nullptr, back.data.octets);
    }
    /* A writer's buffer without room fails each field; a prefix word that
     * does not fit is named on standard output. */
    const PRESInterParticipantParameter sample = sampleOf(kKey);
    // The message needs 24 octets, so each room from 0 to 23 is too small by at least one.
    for (int room = 0; room < 24; ++room) {
        char buffer[24] = {};
        JIXCdrStream stream;
        JIXCdrStream_init(&stream);
        JIXCdrStream_attachBuffer(&stream, buffer, room);
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, writer.plugin->serializeFnc(writer.data, &sample, &stream, 1,
                                                 JIX_CDR_ENCAPSULATION_ID_CDR_LE, 1, nullptr))
            << room << " octets";
        const std::string printed = testing::internal::GetCapturedStdout();
        // Indexed by the 4-octet field that fails first: 0 is the header, 1 to 4 the key words, 5
        // the length. With room 10, 10 / 4 is 2: the header and the first key word fit, and the
        // App word is reported. Fields with an empty entry must fail silently.
        const char *const words[6] = {"", "Host", "App", "Instance", "", ""};
        const char *word = words[room / 4];
        EXPECT_EQ(*word ? std::string("PRESInterParticipantKey_serialize: ") + word + " id failed\n"
                        : std::string(),
                  printed)
            << room << " octets";
    }
}

TEST(InterParticipantDataTest, MaximumSizes)
{
    Endpoint none(nullptr);
    Endpoint four("4", PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER);
    // alignment is the offset at which the message would start; the sizes include the padding
    // needed from there.
    struct Case {
        PRESTypePluginEndpointData data;
        int header;
        uint32_t alignment;
        uint32_t sample, key;
    };
    // With no offset the sample takes 4 + 16 + 4 octets, and 4 more when the limit is 4. At offset
    // 1 without a header it is 3 + 16 + 4 + 4 = 27; with one, 1 + 4 + 2 + 16 + 4 + 4 = 31. The key
    // sizes leave out the length word and the data.
    const Case cases[] = {
        {none.data, 1, 0, 24, 20}, {none.data, 0, 0, 20, 16}, {four.data, 1, 0, 28, 20},
        {four.data, 0, 1, 27, 19}, /* 3 of padding before the key */
        {four.data, 1, 1, 31, 23}, /* to 2, then the header, then 2 of padding */
    };
    for (const Case &c : cases) {
        // Uses the slots of one plug-in for both endpoints: the limit comes from the endpoint data
        // passed in, not from the plug-in record.
        EXPECT_EQ(c.sample, none.plugin->getSerializedSampleMaxSizeFnc(c.data, c.header, 1,
                                                                        c.alignment))
            << c.header << " " << c.alignment;
        EXPECT_EQ(c.key,
                  none.plugin->getSerializedKeyMaxSizeFnc(c.data, c.header, 1, c.alignment));
    }
}

TEST(InterParticipantDataTest, AttachFailsCleanly)
{
    int failed = 0;
    for (jixtest::AllocationFailureSweep sweep("liveliness endpoint"); sweep.next();) {
        // The plug-in and the participant are made before the sweep is armed, so the failures hit
        // the endpoint's attach alone.
        PRESTypePlugin *plugin = PRESInterParticipantDataTypePlugin_new();
        ASSERT_NE(nullptr, plugin);
        PRESTypePluginParticipantInfo pinfo = {};
        PRESTypePluginParticipantData participant =
            plugin->onParticipantAttached(nullptr, &pinfo, 1, nullptr, nullptr);
        ASSERT_NE(nullptr, participant);
        PRESTypePluginAttribute attribute = {PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH_PROPERTY, "8",
                                             0};
        PRESTypePluginEndpointInfo info = {};
        info.endpointKind = PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER;
        info.initialSamples = 1;
        info.maxSamples = 4;
        info.maxBatches = 1;
        info.properties = {1, &attribute};
        LogCapture log;
        sweep.arm();
        PRESTypePluginEndpointData data = plugin->onEndpointAttached(participant, &info, 1, nullptr);
        // A true result means the attach ran without an injected failure and must have succeeded.
        // Otherwise it must return null and log the failed creation.
        if (sweep.disarm()) {
            ASSERT_NE(nullptr, data);
        } else {
            ++failed;
            EXPECT_EQ(nullptr, data) << "step " << sweep.step();
            EXPECT_TRUE(log.contains("!create")) << "step " << sweep.step();
        }
        if (data != nullptr) plugin->onEndpointDetached(data);
        // Runs after a failed attach as well: the participant data must still be fit to be
        // detached.
        plugin->onParticipantDetached(participant);
        PRESInterParticipantDataPlugin_delete(plugin);
    }
    // Guards the sweep itself: without at least four failing steps the checks above would have
    // proved little.
    EXPECT_GT(failed, 3);
}

/* The message as the liveliness writer sends it: a DATA from entity
 * 0x000200C2, decoded by tshark as participant message data. */
class InterParticipantDataWireTest : public GeneratorWireFixture {};

TEST_F(InterParticipantDataWireTest, TsharkDecodesTheMessageInBothOrders)
{
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    buildGenerator();
    Endpoint writer(nullptr, PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER);
    ASSERT_NE(nullptr, writer.data);
    // The keys differ in their last word, the kind: 1 is automatic and 2 manual liveliness. Each
    // text looked for below therefore comes from its own message, and so from its own byte order.
    const PRESInterParticipantKey keys[2] = {{0x01020304, 0x05060708, 0x090A0B0C, 1},
                                             {0x01020304, 0x05060708, 0x090A0B0C, 2}};
    const uint16_t ids[2] = {JIX_CDR_ENCAPSULATION_ID_CDR_LE, JIX_CDR_ENCAPSULATION_ID_CDR_BE};
    std::vector<Octets> payloads;
    for (int i = 0; i < 2; ++i) payloads.push_back(writer.serialize(sampleOf(keys[i]), ids[i]));
    // A zero prefix addresses no particular participant. tshark recognises participant message
    // data by the built-in entity ids, so these must stay as they are.
    const MIGRtpsGuid reader = {0, 0, 0, 0x000200C7};
    addDataMessages(payloads, 0x000200C2, reader);
    const std::string path = capture("pres_participant_message", 2);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(malformed(path), "");
    // Starts at a value that fails the check, in case the run never sets it.
    int status = -1;
    const std::string text = tsharkRun(path, "-V", &status);
    EXPECT_EQ(0, status);
    EXPECT_NE(text.find("ParticipantMessageData"), std::string::npos) << text;
    EXPECT_NE(text.find("AUTOMATIC_LIVELINESS_UPDATE"), std::string::npos) << text;
    EXPECT_NE(text.find("MANUAL_LIVELINESS_UPDATE"), std::string::npos) << text;
    EXPECT_NE(text.find("01020304"), std::string::npos) << "the prefix decoded: " << text;
    // The checks since the capture do not leave the test on failure, so the file is removed in
    // that case too.
    std::remove(path.c_str());
}

/* The participant state type plug-in: golden bytes in both byte orders,
 * keys, sizes, truncations read from exact-size buffers, the key hash, the
 * print texts, the endpoint data and the one process-wide record. */
#include "discovery/DiscParticipantStatePlugin.h"

#include "platform/HeapTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The first twelve octets of the two GUIDs are all different (01 to 0C, 11 to 1C), so a swapped
// word, a shifted octet or a source taken for a subject shows up in a comparison. The object ids
// are equal and tell nothing apart.
const MIGRtpsGuid G1 = {0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};
const MIGRtpsGuid G2 = {0x11121314, 0x15161718, 0x191A1B1C, 0x000001C1};

// Spells each word with its most significant octet first, by shifting rather than by copying
// memory, so the result does not depend on the host's byte order: hostId 0x01020304 gives 01 02 03
// 04.
std::vector<uint8_t> guidOctets(const MIGRtpsGuid &g)
{
    std::vector<uint8_t> out;
    for (uint32_t w : {g.hostId, g.appId, g.instanceId, g.objectId}) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(w >> shift));
    }
    return out;
}

/* Header (id, options 0), state in the given order, then both GUIDs. */
std::vector<uint8_t> golden(uint16_t id, int32_t state)
{
    // Only the low octet of the id is written and the high one is fixed at 0, so this holds for
    // ids below 256.
    std::vector<uint8_t> out = {0, static_cast<uint8_t>(id), 0, 0};
    const uint32_t s = static_cast<uint32_t>(state);
    // An odd id stands for little-endian, an even one for big-endian; ids 1 and 3 therefore give
    // the same state octets.
    const bool little = (id & 1) != 0;
    for (int i = 0; i < 4; ++i) {
        // For state 1 the little-endian shifts 0, 8, 16, 24 give 01 00 00 00, and the big-endian
        // shifts 24, 16, 8, 0 give 00 00 00 01.
        out.push_back(static_cast<uint8_t>(s >> (little ? 8 * i : 24 - 8 * i)));
    }
    // The id has no say here: the GUIDs are octet strings with the same layout in both byte
    // orders, and only the state is swapped.
    for (const MIGRtpsGuid &g : {G1, G2}) {
        const std::vector<uint8_t> o = guidOctets(g);
        out.insert(out.end(), o.begin(), o.end());
    }
    return out;
}

// Runs the plug-in's own initialization before setting the three fields. Tests pass state 2 and
// empty GUIDs for a target whose old content must be recognizable after a read.
DISCParticipantStateParameter sample(int32_t state, const MIGRtpsGuid &source = G1,
                                     const MIGRtpsGuid &subject = G2)
{
    DISCParticipantStateParameter s;
    DISCParticipantStateTypePluginSupport_initializeData(&s);
    s.state = state;
    s.sourceParticipantGuid = source;
    s.subjectParticipantGuid = subject;
    return s;
}

// Serializes a sample, or its key, and returns just the octets written. The 64-octet buffer leaves
// room beyond the largest form, 40 octets with the header.
std::vector<uint8_t> write(const DISCParticipantStateParameter &s, uint16_t id, bool key = false,
                           bool header = true)
{
    std::vector<char> buffer(64);
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, buffer.data(), static_cast<int>(buffer.size()));
    const int ok = key ? DISCParticipantStateTypePlugin_serializeKey(nullptr, &s, &stream, header,
                                                                     id, 1, nullptr)
                       : DISCParticipantStateTypePlugin_serialize(nullptr, &s, &stream, header,
                                                                  id, 1, nullptr);
    // A fatal assertion would need a function returning void, so a failed write is recorded here
    // and the caller goes on with whatever was written.
    EXPECT_EQ(1, ok);
    // The stream stands at the end of what it wrote, so its offset is the length; the unused rest
    // of the buffer must not reach the comparison with the golden bytes.
    const auto n = static_cast<size_t>(JIXCdrStream_getCurrentPositionOffset(&stream));
    return std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(n));
}

/* Reads octets from a heap block of exactly their size. */
int read(const std::vector<uint8_t> &octets, DISCParticipantStateParameter *out, bool key = false,
         bool header = true)
{
    // With no spare octets behind the data, a read past the end leaves the heap block, where a
    // memory checker can see it, instead of landing in harmless slack.
    std::vector<char> exact(octets.begin(), octets.end());
    exact.shrink_to_fit();
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    // An empty vector's data() may or may not be NULL; passing NULL explicitly makes the
    // zero-length truncation the same case on each library.
    JIXCdrStream_attachBuffer(&stream, exact.empty() ? nullptr : exact.data(),
                              static_cast<int>(exact.size()));
    // The deserialize functions take the address of the sample pointer, not the sample itself,
    // hence this extra variable.
    void *holder = out;
    return key ? DISCParticipantStateTypePlugin_deserializeKey(nullptr, &holder, nullptr, &stream,
                                                               header, 1, nullptr)
               : DISCParticipantStateTypePlugin_deserialize(nullptr, &holder, nullptr, &stream,
                                                            header, 1, nullptr);
}

// A GUID is four 32-bit words without padding, so comparing its 16 octets of memory compares
// exactly its fields.
bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) { return std::memcmp(&a, &b, 16) == 0; }

}  // namespace

TEST(DiscParticipantStatePlugin, GoldenBytesInBothOrdersReadBack)
{
    // Ids 2 and 3 are here to show that they are accepted with the same layout as 0 and 1.
    struct Case {
        uint16_t id;
        int32_t state;
    } cases[] = {{1, 0}, {0, 0}, {1, 1}, {0, 1}, {3, 1}, {2, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " state " << c.state);
        const std::vector<uint8_t> bytes = write(sample(c.state), c.id);
        EXPECT_EQ(golden(c.id, c.state), bytes);
        EXPECT_EQ(40u, bytes.size());
        // State 2 and zero GUIDs occur in none of the cases, so a field the read leaves untouched
        // fails its check below.
        DISCParticipantStateParameter back = sample(2, {}, {});
        ASSERT_EQ(1, read(bytes, &back));
        EXPECT_EQ(c.state, back.state);
        EXPECT_TRUE(sameGuid(G1, back.sourceParticipantGuid));
        EXPECT_TRUE(sameGuid(G2, back.subjectParticipantGuid));
    }
    /* Without the header: the state in the stream's own (little-endian)
     * order, then both GUIDs, 36 octets. */
    const std::vector<uint8_t> bare = write(sample(1), 0, false, false);
    const std::vector<uint8_t> withHeader = golden(1, 1);
    EXPECT_EQ(std::vector<uint8_t>(withHeader.begin() + 4, withHeader.end()), bare);
}

TEST(DiscParticipantStatePlugin, KeysAreTheSubjectAlone)
{
    const std::vector<uint8_t> withHeader = write(sample(0), 1, true);
    std::vector<uint8_t> expected = {0, 1, 0, 0};
    const std::vector<uint8_t> subject = guidOctets(G2);
    expected.insert(expected.end(), subject.begin(), subject.end());
    EXPECT_EQ(expected, withHeader);
    // Id 0 here against id 1 above makes no difference to the octets, as the key is one GUID and
    // holds nothing to swap.
    EXPECT_EQ(subject, write(sample(0), 0, true, false));
    DISCParticipantStateParameter key = sample(2, {}, {});
    ASSERT_EQ(1, read(withHeader, &key, true));
    EXPECT_TRUE(sameGuid(G2, key.subjectParticipantGuid));

    // The instance starts with state 0 and G1 in both GUIDs, so the checks tell the three effects
    // apart: state reset, source cleared, subject taken from the key.
    DISCParticipantStateParameter instance = sample(0, G1, G1);
    ASSERT_EQ(1, DISCParticipantStateTypePlugin_keyToInstance(nullptr, &instance, &key));
    EXPECT_EQ(DISC_PARTICIPANT_STATE_UNSET, instance.state) << "initialized first";
    EXPECT_TRUE(sameGuid({}, instance.sourceParticipantGuid));
    EXPECT_TRUE(sameGuid(G2, instance.subjectParticipantGuid));
    DISCParticipantStateParameter other = sample(2, {}, {});
    ASSERT_EQ(1, DISCParticipantStateTypePlugin_instanceToKey(nullptr, &other, &instance));
    EXPECT_TRUE(sameGuid(G2, other.subjectParticipantGuid));
}

TEST(DiscParticipantStatePlugin, SizesFromEachAlignment)
{
    const uint16_t id = 1;
    // From an aligned start nothing is padded: 4 for the header, 4 for the state and 2 times 16
    // for the GUIDs make 40, and the key is 4 plus 16.
    EXPECT_EQ(40u, DISCParticipantStateTypePlugin_getSerializedSampleMaxSize(nullptr, 1, id, 0));
    EXPECT_EQ(36u, DISCParticipantStateTypePlugin_getSerializedSampleMaxSize(nullptr, 0, id, 0));
    EXPECT_EQ(20u, DISCParticipantStateTypePlugin_getSerializedKeyMaxSize(nullptr, 1, id, 0));
    EXPECT_EQ(16u, DISCParticipantStateTypePlugin_getSerializedKeyMaxSize(nullptr, 0, id, 0));
    /* From 1: the header takes 2 to 6, the state 8 to 12, the GUIDs to 44. */
    EXPECT_EQ(43u, DISCParticipantStateTypePlugin_getSerializedSampleMaxSize(nullptr, 1, id, 1));
    // Without a header the state moves from 1 to 4 and ends at 8, the GUIDs end at 40, and 40 less
    // the start of 1 is 39. The padding counts as part of the size.
    EXPECT_EQ(39u, DISCParticipantStateTypePlugin_getSerializedSampleMaxSize(nullptr, 0, id, 1));
    // The header takes 2 to 6 and the GUID follows at once, to 22, which makes 21. A GUID aligned
    // to 4 would start at 8 and give 23, so this value pins down that GUIDs are not aligned.
    EXPECT_EQ(21u, DISCParticipantStateTypePlugin_getSerializedKeyMaxSize(nullptr, 1, id, 1));
    EXPECT_EQ(2, DISCParticipantStateTypePlugin_getKeyKind());
}

TEST(DiscParticipantStatePlugin, EveryTruncationAndAnUnknownEncapsulationFail)
{
    const std::vector<uint8_t> full = golden(1, 0);
    // Runs over each proper prefix, from 0 to 39 octets, so the cuts fall inside the header, the
    // state and both GUIDs as well as on the borders between them.
    for (size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        DISCParticipantStateParameter back = sample(2, {}, {});
        EXPECT_EQ(0, read(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(n)),
                          &back));
    }
    /* The state alone cut short fails too (it used to be read unchecked). */
    DISCParticipantStateParameter back = sample(2, {}, {});
    EXPECT_EQ(0, read({0, 0, 0}, &back, false, false));
    const std::vector<uint8_t> key = write(sample(0), 1, true);
    // The target is reused from the check above, since only the result matters here and not what a
    // failed read leaves behind.
    for (size_t n = 0; n < key.size(); ++n) {
        EXPECT_EQ(0, read(std::vector<uint8_t>(key.begin(), key.begin() + static_cast<long>(n)),
                          &back, true));
    }
    // Just the id octet changes and the 40 octets are otherwise valid, so the failure can come
    // from nothing but the id.
    std::vector<uint8_t> id4 = full;
    id4[1] = 4;
    EXPECT_EQ(0, read(id4, &back));
}

TEST(DiscParticipantStatePlugin, TheKeyHashIsTheSubjectsWordsWhateverTheSource)
{
    MIGRtpsKeyHash a = {}, b = {};
    const DISCParticipantStateParameter fromG1 = sample(0, G1, G2);
    // Differs from the first sample in state and in source; equal hashes then show that neither
    // enters the key.
    const DISCParticipantStateParameter fromOther = sample(1, {9, 9, 9, 0x1c1}, G2);
    ASSERT_EQ(1, DISCParticipantStateTypePlugin_instanceToKeyHash(nullptr, &a, &fromG1));
    ASSERT_EQ(1, DISCParticipantStateTypePlugin_instanceToKeyHash(nullptr, &b, &fromOther));
    EXPECT_EQ(16u, a.length);
    EXPECT_EQ(0, std::memcmp(a.value, b.value, 16));
    // The hash holds the words most significant octet first, 11 12 13 14 and so on, so it does not
    // depend on the host's byte order.
    EXPECT_EQ(guidOctets(G2), std::vector<uint8_t>(a.value, a.value + 16));
}

TEST(DiscParticipantStatePlugin, PrintTexts)
{
    // State 7 stands for the values without a text of their own.
    struct Case {
        int32_t state;
        const char *text;
    } cases[] = {{0, "  accepted\n"}, {1, "  ignored\n"}, {7, "  <unknown>\n"}};
    for (const Case &c : cases) {
        LogCapture log;
        const DISCParticipantStateParameter s = sample(c.state);
        DISCParticipantStateTypePluginSupport_print(&s, "state", 0);
        std::string printed;
        // The captured pieces are joined so that positions can be compared across lines.
        for (const std::string &line : log.debugLines()) printed += line;
        EXPECT_EQ(0u, printed.find("state:\n")) << printed;
        const size_t source = printed.find("sourceParticipantGuid");
        const size_t text = printed.find(c.text);
        const size_t subject = printed.find("subjectParticipantGuid");
        EXPECT_NE(std::string::npos, text) << printed;
        // The printed order is source, state, subject, unlike the serialized form, which begins
        // with the state.
        EXPECT_LT(source, text) << printed;
        EXPECT_LT(text, subject) << printed;
    }
    LogCapture log;
    DISCParticipantStateTypePluginSupport_print(nullptr, "state", 0);
    std::string printed;
    for (const std::string &line : log.debugLines()) printed += line;
    EXPECT_NE(std::string::npos, printed.find("NULL\n")) << printed;
}

TEST(DiscParticipantStatePlugin, OneRecordPerProcessAndEndpointsThroughIt)
{
    PRESTypePlugin **existing = DISCParticipantStateTypePlugin_assert();
    ASSERT_NE(nullptr, existing);
    // An earlier test in the same process may have made the record already. Deleting it and
    // clearing the slot it was returned in makes the next assert allocate again, which the sweep
    // needs; the delete comes first because it reads the slot.
    DISCParticipantStateTypePlugin_delete(*existing);
    *existing = nullptr;
    PRESTypePlugin **made = nullptr;
    for (jixtest::AllocationFailureSweep sweep("participant state plug-in"); sweep.next();) {
        sweep.arm();
        made = DISCParticipantStateTypePlugin_assert();
        // A false result means that this round's injected failure was hit, so the assert must have
        // returned NULL and the sweep tries again.
        if (!sweep.disarm()) {
            EXPECT_EQ(nullptr, made) << "a failed allocation leaves the static empty";
            continue;
        }
        // Round one fails the first allocation and round two succeeds, so ending at step 2 proves
        // that there is only one.
        EXPECT_EQ(2, sweep.step()) << "one allocation";
    }
    ASSERT_NE(nullptr, made);
    // A failure is armed for the very next allocation. The second assert must return the same slot
    // and leave the failure pending, which shows that it allocated nothing.
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_EQ(made, DISCParticipantStateTypePlugin_assert()) << "no second allocation";
    EXPECT_EQ(1, JIXOsapiHeapTestSupport_failurePending());
    // Without this reset the armed failure would strike the attach calls below.
    JIXOsapiHeapTestSupport_failNthAllocation(0);

    PRESTypePlugin *plugin = *made;
    EXPECT_EQ(PRES_TYPEPLUGIN_KIND_C, plugin->kindAndVersion.kind);
    EXPECT_STREQ("DISCParticipantStateParameter", plugin->endpointTypeName);
    EXPECT_EQ(nullptr, plugin->typeCode);
    PRESTypePluginParticipantInfo participantInfo = {};
    // The endpoints are attached to this participant data, so it is detached only after both of
    // them.
    PRESTypePluginParticipantData participant =
        plugin->onParticipantAttached(nullptr, &participantInfo, 1, nullptr, nullptr);
    ASSERT_NE(nullptr, participant);
    for (int32_t kind : {PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, PRES_TYPEPLUGIN_ENDPOINT_KIND_READER}) {
        SCOPED_TRACE(kind);
        PRESTypePluginEndpointInfo info = {};
        info.endpointKind = kind;
        info.initialSamples = 1;
        info.maxSamples = 2;
        info.maxBatches = 1;
        PRESTypePluginEndpointData endpoint = plugin->onEndpointAttached(participant, &info, 1, nullptr);
        ASSERT_NE(nullptr, endpoint);
        if (kind == PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER) {
            // 36 is the size without the encapsulation header: 4 for the state and 32 for the
            // GUIDs.
            EXPECT_EQ(36, static_cast<PRESTypePluginDefaultEndpointData *>(endpoint)
                              ->serializedSampleMaxSize)
                << "the writer's buffers are sized for the largest sample";
        } else {
            // The handle filled in here belongs to the sample and has to go back with it in
            // returnSampleFnc.
            void *handle = nullptr;
            void *s = plugin->getSampleFnc(endpoint, &handle);
            ASSERT_NE(nullptr, s);
            const DISCParticipantStateParameter given = sample(1);
            ASSERT_EQ(1, plugin->copySampleFnc(endpoint, s, &given));
            EXPECT_EQ(0, std::memcmp(&given, s, sizeof given));
            plugin->returnSampleFnc(endpoint, s, handle);
        }
        /* The key hash of a serialized sample goes through the temporary one. */
        std::vector<char> bytes(64);
        // Big-endian on purpose: the stream starts out little-endian, so the function has to go by
        // the header. The stream is given only the 40 octets in use, not the buffer's 64.
        const std::vector<uint8_t> octets = golden(0, 1);
        std::memcpy(bytes.data(), octets.data(), octets.size());
        JIXCdrStream stream;
        JIXCdrStream_init(&stream);
        JIXCdrStream_attachBuffer(&stream, bytes.data(), static_cast<int>(octets.size()));
        MIGRtpsKeyHash hash = {};
        ASSERT_EQ(1, plugin->serializedSampleToKeyHashFnc(endpoint, &stream, &hash, 1, nullptr));
        EXPECT_EQ(guidOctets(G2), std::vector<uint8_t>(hash.value, hash.value + 16));
        plugin->onEndpointDetached(endpoint);
    }
    plugin->onParticipantDetached(participant);
}

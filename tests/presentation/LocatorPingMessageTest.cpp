/* The locator ping message: golden octets in both byte orders, the key and
 * its hash, samples cut short inside a member, refused encapsulations, the
 * sizes, the buffer operations, attach under allocation failure, and the
 * message in a DATA submessage decoded by tshark. */
#include "presentation/LocatorPingMessage.h"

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

// Joins the parts in order, so a golden message can be spelled out as header, GUID, kind, port and
// address.
Octets concat(std::initializer_list<Octets> parts)
{
    Octets out;
    for (const Octets &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

/* A ping from GUID 1, 2, 3, 0x1C1 to UDPv6 port 7410, address 00..0F. */
PRESLocatorPingMessage ping()
{
    // Initializing first gives defined values to the locator members not set below, such as
    // encapsulationCount.
    PRESLocatorPingMessage m;
    PRESLocatorPingMessage_initialize(&m);
    m.guid = {1, 2, 3, 0x1C1};
    m.locator.kind = JIX_NETIO_LOCATOR_KIND_UDPv6;
    m.locator.port = 7410;
    for (int i = 0; i < 16; ++i) m.locator.address[i] = static_cast<uint8_t>(i);
    return m;
}

// The GUID's four words with the high octet first: 0x1C1 ends as 01 C1. Both golden messages below
// carry these same octets, so the byte order of the encapsulation does not touch the GUID.
const Octets kGuid = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
                      0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01, 0xC1};
const Octets kAddress = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// 4 octets of header, 16 of GUID, 4 of kind, 4 of port and 16 of address make 44. Port 7410 is
// 0x1CF2, so it goes out as F2 1C 00 00. It is built from kGuid and kAddress during static
// initialization, so those two must stay defined above it.
const Octets kLittle =
    concat({{0x00, 0x01, 0x00, 0x00}, kGuid, {0x02, 0, 0, 0}, {0xF2, 0x1C, 0, 0}, kAddress});
// Differs from kLittle in the header's id and in the octet order of kind and port; GUID and
// address are plain octets here too.
const Octets kBig =
    concat({{0x00, 0x00, 0x00, 0x00}, kGuid, {0, 0, 0, 0x02}, {0, 0, 0x1C, 0xF2}, kAddress});

// A CDR stream together with the memory it works on. The stream is attached to the storage of
// bytes, so bytes must not be resized while the stream is in use.
struct Stream {
    std::vector<char> bytes;
    JIXCdrStream stream;
    explicit Stream(const Octets &octets) : bytes(octets.begin(), octets.end())
    {
        JIXCdrStream_init(&stream);
        JIXCdrStream_attachBuffer(&stream, bytes.data(), static_cast<int>(bytes.size()));
    }
    // Room to write into: the octets start as zero, and the stream ends exactly at room, so a
    // write that needs more has nowhere to go.
    explicit Stream(size_t room) : bytes(room)
    {
        JIXCdrStream_init(&stream);
        JIXCdrStream_attachBuffer(&stream, bytes.data(), static_cast<int>(room));
    }
    // The octets from the start of the buffer up to the stream's current position, not the whole
    // room. After a successful write that is what was written.
    Octets written() const
    {
        const char *begin = bytes.data();
        return Octets(begin, static_cast<const char *>(stream.position));
    }
};

/* An endpoint of the plug-in made through its own slots; an optional
 * endpoint property. */
struct Endpoint {
    // The three start as null so that the destructor can tell how far the constructor got. A
    // constructor has no result to return, so tests check data before they use the endpoint.
    PRESTypePlugin *plugin = nullptr;
    PRESTypePluginParticipantData participant = nullptr;
    PRESTypePluginEndpointData data = nullptr;
    // A member rather than a local of the constructor, because info.properties points to it and it
    // has to outlive the attach call.
    PRESTypePluginAttribute attribute = {"", "", 0};

    explicit Endpoint(int32_t kind = PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER,
                      const char *property = nullptr, const char *value = nullptr)
    {
        plugin = PRESLocatorPingMessagePlugin_new();
        if (plugin == nullptr) return;
        PRESTypePluginParticipantInfo pinfo = {};
        // The participant comes first, since its data is an argument of the endpoint's attach
        // below.
        participant = plugin->onParticipantAttached(nullptr, &pinfo, 1, nullptr, nullptr);
        PRESTypePluginEndpointInfo info = {};
        info.endpointKind = kind;
        info.initialSamples = 1;
        info.maxSamples = 2;
        info.maxBatches = 1;
        if (property != nullptr) {
            attribute = {property, value, 0};
            info.properties = {1, &attribute};
        }
        data = plugin->onEndpointAttached(participant, &info, 1, nullptr);
    }
    // Undoes the constructor in reverse: endpoint, participant, then the plug-in, whose slots the
    // first two steps still call. A step that was not reached is skipped.
    ~Endpoint()
    {
        if (plugin == nullptr) return;
        if (data != nullptr) plugin->onEndpointDetached(data);
        if (participant != nullptr) plugin->onParticipantDetached(participant);
        PRESLocatorPingMessagePlugin_delete(plugin);
    }
    // Gives the octets written, or an empty vector when the plug-in refuses, so a test for refusal
    // checks empty(). The 64 octets of room exceed the 44 of a full message, so a refusal here
    // does not come from want of room.
    Octets serialize(const PRESLocatorPingMessage &m, uint16_t id, bool header = true)
    {
        Stream out(size_t(64));
        if (!plugin->serializeFnc(data, &m, &out.stream, header ? 1 : 0, id, 1, nullptr)) {
            return {};
        }
        return out.written();
    }
    // Reads from a private copy of the octets and returns the plug-in's own result. The slot takes
    // the address of a pointer to the sample, hence the extra variable; the drop flag is not
    // looked at.
    int deserialize(const Octets &octets, PRESLocatorPingMessage *m, bool header = true)
    {
        Stream in(octets);
        void *out = m;
        int drop = 0;
        return plugin->deserializeFnc(data, &out, &drop, &in.stream, header ? 1 : 0, 1, nullptr);
    }
};

// Compares the members that travel on the wire. The locator's other members, such as
// encapsulationCount, are left out, so tests check them separately.
bool samePing(const PRESLocatorPingMessage &a, const PRESLocatorPingMessage &b)
{
    return std::memcmp(&a.guid, &b.guid, sizeof a.guid) == 0 && a.locator.kind == b.locator.kind &&
           a.locator.port == b.locator.port &&
           std::memcmp(a.locator.address, b.locator.address, 16) == 0;
}

}  // namespace

TEST(LocatorPingMessageTest, GoldenOctetsInBothOrdersReadBack)
{
    Endpoint writer;
    ASSERT_NE(nullptr, writer.data);
    const PRESLocatorPingMessage sent = ping();
    EXPECT_EQ(kLittle, writer.serialize(sent, JIX_CDR_ENCAPSULATION_ID_CDR_LE));
    EXPECT_EQ(44u, kLittle.size());
    EXPECT_EQ(kBig, writer.serialize(sent, JIX_CDR_ENCAPSULATION_ID_CDR_BE));
    // Skips the 4 header octets of the golden message, leaving the 40 of the body.
    EXPECT_EQ(Octets(kLittle.begin() + 4, kLittle.end()),
              writer.serialize(sent, JIX_CDR_ENCAPSULATION_ID_CDR_LE, false))
        << "without header, in the stream's initial (little-endian) order";
    /* The parameter-list ids select the same orders. */
    Octets plBig = writer.serialize(sent, JIX_CDR_ENCAPSULATION_ID_PL_CDR_BE);
    ASSERT_EQ(44u, plBig.size());
    // The header keeps the id that was asked for, 2, although the body after it equals that of id
    // 0. For this reason only the octets from the fifth on are compared with kBig.
    EXPECT_EQ(0x02, plBig[1]);
    EXPECT_EQ(Octets(kBig.begin() + 4, kBig.end()), Octets(plBig.begin() + 4, plBig.end()));

    Endpoint reader(PRES_TYPEPLUGIN_ENDPOINT_KIND_READER);
    ASSERT_NE(nullptr, reader.data);
    for (const Octets &wire : {kLittle, kBig, plBig}) {
        PRESLocatorPingMessage back;
        // A pattern no expected value has, so a member that the read leaves untouched shows up.
        // The zero encapsulationCount below can then only come from the read itself.
        std::memset(&back, 0x5A, sizeof back);
        ASSERT_EQ(1, reader.deserialize(wire, &back));
        EXPECT_TRUE(samePing(sent, back));
        EXPECT_EQ(0u, back.locator.encapsulationCount) << "initialized before reading";
    }
    /* The buffer operations: the size first, then id 1 with header. */
    uint32_t length = 0;
    // With a null buffer the call writes no message and only reports the size needed.
    ASSERT_EQ(1, PRESLocatorPingMessagePlugin_serialize_to_cdr_buffer(nullptr, &length, &sent));
    EXPECT_EQ(44u, length);
    char buffer[64];
    // On the way in length is the room in the buffer, on the way out the number of octets used,
    // which the comparison below relies on.
    length = sizeof buffer;
    ASSERT_EQ(1, PRESLocatorPingMessagePlugin_serialize_to_cdr_buffer(buffer, &length, &sent));
    EXPECT_EQ(kLittle, Octets(buffer, buffer + length));
    // One octet less than the 44 needed must be refused, not filled in part.
    length = 43;
    EXPECT_EQ(0, PRESLocatorPingMessagePlugin_serialize_to_cdr_buffer(buffer, &length, &sent));
    PRESLocatorPingMessage back;
    // Big-endian input, where the buffer operation above wrote little-endian: the order is taken
    // from the header.
    ASSERT_EQ(1, PRESLocatorPingMessagePlugin_deserialize_from_cdr_buffer(
                     &back, reinterpret_cast<const char *>(kBig.data()), 44));
    EXPECT_TRUE(samePing(sent, back));

    EXPECT_EQ(PRES_TYPEPLUGIN_USER_KEY, writer.plugin->getKeyKindFnc());
    EXPECT_STREQ("PRESLocatorPingMessage", writer.plugin->endpointTypeName);
    EXPECT_EQ(0x561234u, writer.plugin->kindAndVersion.kind);
    const uint8_t version[4] = {2, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(version, writer.plugin->kindAndVersion.version, 4));
    EXPECT_EQ(nullptr, writer.plugin->typeCode);
}

// The serialized key is 16 octets long, just what the hash holds, so the hash is expected to be
// the GUID's octets as they stand. The test then follows the key through its other paths: alone on
// a stream, to and from an instance, and out of a whole sample.
TEST(LocatorPingMessageTest, KeyIsTheGuidAndItsHashTheGuidOctets)
{
    const PRESLocatorPingMessage sent = ping();
    /* A reader pool limit of 0 leaves a one-octet key-hash stream, which
     * the hash grows. */
    Endpoint small(PRES_TYPEPLUGIN_ENDPOINT_KIND_READER,
                   PRES_TYPEPLUGIN_PROPERTY_READER_POOL_BUFFER_MAX_SIZE, "0");
    Endpoint writer;
    // Both endpoints must give the same hashes, whether the key-hash stream has room from the
    // start or has to grow.
    for (Endpoint *e : {&writer, &small}) {
        ASSERT_NE(nullptr, e->data);
        MIGRtpsKeyHash hash = {};
        ASSERT_EQ(1, e->plugin->instanceToKeyHashFnc(e->data, &hash, &sent));
        EXPECT_EQ(16u, hash.length);
        EXPECT_EQ(kGuid, Octets(hash.value, hash.value + 16));
        /* The locator is no part of the key. */
        PRESLocatorPingMessage elsewhere = sent;
        elsewhere.locator.port = 1;
        MIGRtpsKeyHash other = {};
        ASSERT_EQ(1, e->plugin->instanceToKeyHashFnc(e->data, &other, &elsewhere));
        EXPECT_EQ(0, std::memcmp(hash.value, other.value, 16));
        for (const Octets &wire : {kLittle, kBig}) {
            // A fresh stream for each pass, since reading moves the position. Both byte orders
            // must lead to the same hash, otherwise one instance would get two identities
            // depending on its writer.
            Stream in(wire);
            MIGRtpsKeyHash fromWire = {};
            ASSERT_EQ(1, e->plugin->serializedSampleToKeyHashFnc(e->data, &in.stream, &fromWire,
                                                                 1, nullptr));
            EXPECT_EQ(kGuid, Octets(fromWire.value, fromWire.value + 16));
        }
    }

    /* The key alone, with and without header, and read back. */
    Stream out(size_t(32));
    ASSERT_EQ(1, writer.plugin->serializeKeyFnc(writer.data, &sent, &out.stream, 1,
                                                JIX_CDR_ENCAPSULATION_ID_CDR_BE, 1, nullptr));
    EXPECT_EQ(concat({{0, 0, 0, 0}, kGuid}), out.written());
    PRESLocatorPingMessage key;
    PRESLocatorPingMessage_initialize(&key);
    {
        // Reads the 20 octets just written, header included. The locator must still be invalid
        // afterwards, since a key carries none.
        Stream in(out.written());
        void *k = &key;
        int drop = 0;
        ASSERT_EQ(1, writer.plugin->deserializeKeyFnc(writer.data, &k, &drop, &in.stream, 1, 1,
                                                      nullptr));
        EXPECT_EQ(0, std::memcmp(&sent.guid, &key.guid, sizeof key.guid));
        EXPECT_EQ(JIX_NETIO_LOCATOR_KIND_INVALID, key.locator.kind);
    }
    {
        // No header this time, and one octet short of the 16 a key needs.
        Stream in(Octets(kGuid.begin(), kGuid.begin() + 15));
        void *k = &key;
        int drop = 0;
        EXPECT_EQ(0, writer.plugin->deserializeKeyFnc(writer.data, &k, &drop, &in.stream, 0, 1,
                                                      nullptr))
            << "a key cut short";
    }
    /* Key and instance exchange the GUID only. */
    PRESLocatorPingMessage instance;
    PRESLocatorPingMessage_initialize(&instance);
    // key has been through the failed read above as well, so the match below also shows that it
    // still holds the sent GUID.
    ASSERT_EQ(1, writer.plugin->keyToInstanceFnc(writer.data, &instance, &key));
    EXPECT_EQ(0, std::memcmp(&sent.guid, &instance.guid, sizeof instance.guid));
    EXPECT_EQ(JIX_NETIO_LOCATOR_KIND_INVALID, instance.locator.kind);
    PRESLocatorPingMessage holder;
    PRESLocatorPingMessage_initialize(&holder);
    ASSERT_EQ(1, writer.plugin->instanceToKeyFnc(writer.data, &holder, &sent));
    EXPECT_EQ(0, std::memcmp(&sent.guid, &holder.guid, sizeof holder.guid));
    // The sent port is 7410, so 0 shows that the locator was not copied along with the GUID.
    EXPECT_EQ(0u, holder.locator.port);

    /* The key of a whole sample: GUID read, locator skipped. */
    PRESLocatorPingMessage fromSample;
    PRESLocatorPingMessage_initialize(&fromSample);
    Stream in(kBig);
    ASSERT_EQ(1, writer.plugin->serializedSampleToKeyFnc(writer.data, &fromSample, &in.stream, 1,
                                                         1, nullptr));
    EXPECT_EQ(0, std::memcmp(&sent.guid, &fromSample.guid, sizeof fromSample.guid));
    EXPECT_EQ(0, JIXCdrStream_getRemainder(&in.stream)) << "past the locator";
    EXPECT_EQ(JIX_NETIO_LOCATOR_KIND_INVALID, fromSample.locator.kind);
}

// What counts is how much is left where reading stops, not how much of the member was there. With
// 14 octets, 4 are header and 10 GUID: two whole words are read, 2 octets remain, and the sample
// is taken. With 32, the address finds 4 octets where it needs 16, and the sample is refused. A
// member that was cut goes back to its initial value as a whole.
TEST(LocatorPingMessageTest, SampleCutInsideAMemberIsTakenOnlyWithFewerThanFourOctetsLeft)
{
    struct Case {
        size_t length;    /* octets of kLittle given */
        int accepted;
        bool guidRead;    /* the GUID holds the sent one (else zero) */
        bool locatorRead; /* the locator holds the sent one (else kind -1) */
    };
    const Case cases[] = {
        {0, 0, false, false},       {3, 0, false, false},  /* the header cut */
        {4, 1, false, false},                              /* header only */
        {14, 1, false, false},                             /* in the GUID: not half filled */
        {20, 1, true, false},                              /* GUID, no locator */
        {22, 1, true, false},                              /* 2 octets of the locator */
        {26, 1, true, false},                              /* kind read, port cut: not kept */
        {31, 1, true, false},                              /* 3 address octets */
        {32, 0, false, false},                             /* 4 address octets: refused */
        {43, 0, false, false},                             /* 15 address octets */
        {44, 1, true, true},
    };
    Endpoint reader(PRES_TYPEPLUGIN_ENDPOINT_KIND_READER);
    ASSERT_NE(nullptr, reader.data);
    const PRESLocatorPingMessage sent = ping();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " octets");
        // Starts from values that would give away a skipped reset: the GUID is already the sent
        // one, so a GUID expected to be zero must have been cleared, and port 99 is neither the
        // initial 0 nor the sent 7410.
        PRESLocatorPingMessage back = sent;
        back.locator.port = 99;
        EXPECT_EQ(c.accepted,
                  reader.deserialize(Octets(kLittle.begin(), kLittle.begin() + c.length), &back));
        // After a refusal the content of the sample is left unchecked.
        if (!c.accepted) continue;
        const MIGRtpsGuid zero = {0, 0, 0, 0};
        EXPECT_EQ(0, std::memcmp(c.guidRead ? &sent.guid : &zero, &back.guid, sizeof zero));
        if (c.locatorRead) {
            EXPECT_TRUE(samePing(sent, back));
        } else {
            EXPECT_EQ(JIX_NETIO_LOCATOR_KIND_INVALID, back.locator.kind);
            EXPECT_EQ(0u, back.locator.port);
        }
    }
    /* The key of a sample cut in its locator follows the same rule. */
    for (const Case &c : cases) {
        // Below 20 octets the GUID itself is incomplete (4 of header and 16 of GUID), so those
        // cases are not about a cut locator.
        if (c.length < 20) continue;
        PRESLocatorPingMessage key;
        PRESLocatorPingMessage_initialize(&key);
        Stream in(Octets(kLittle.begin(), kLittle.begin() + c.length));
        EXPECT_EQ(c.accepted, reader.plugin->serializedSampleToKeyFnc(reader.data, &key,
                                                                      &in.stream, 1, 1, nullptr))
            << c.length << " octets";
    }
}

TEST(LocatorPingMessageTest, UnknownEncapsulationsAndFullStreamsFail)
{
    Endpoint writer;
    const PRESLocatorPingMessage sent = ping();
    // Ids 0, 1 and 2 are accepted in the golden test; these must be refused on every path tried
    // here: sample, key, read, and read from a buffer.
    for (uint16_t id : {4, 5, 0x10}) {
        EXPECT_TRUE(writer.serialize(sent, id).empty()) << "write id " << id;
        // A key with header needs 20 octets, so 32 leave the id as the reason for the refusal.
        Stream out(size_t(32));
        EXPECT_EQ(0, writer.plugin->serializeKeyFnc(writer.data, &sent, &out.stream, 1, id, 1,
                                                    nullptr))
            << "key id " << id;
        Octets wire = kLittle;
        // The id is the second octet of the header; the first is zero in kLittle and stays so, as
        // the ids tried fit in one octet.
        wire[1] = static_cast<uint8_t>(id);
        PRESLocatorPingMessage back;
        EXPECT_EQ(0, writer.deserialize(wire, &back)) << "read id " << id;
        uint32_t length = 44;
        EXPECT_EQ(0, PRESLocatorPingMessagePlugin_deserialize_from_cdr_buffer(
                         &back, reinterpret_cast<const char *>(wire.data()), length));
    }
    // Runs through every size from 0 to 43, so the room gives out in turn inside the header, the
    // GUID, the kind, the port and the address.
    for (int room = 0; room < 44; ++room) {
        // The cast is needed: written as size_t(room), this line would declare a function named
        // out.
        Stream out(static_cast<size_t>(room));
        EXPECT_EQ(0, writer.plugin->serializeFnc(writer.data, &sent, &out.stream, 1,
                                                 JIX_CDR_ENCAPSULATION_ID_CDR_LE, 1, nullptr))
            << room << " octets of room";
    }
    /* The header alone. */
    Stream out(size_t(4));
    // The 0 after the id asks for no sample, so 4 octets of room are enough.
    EXPECT_EQ(1, writer.plugin->serializeFnc(writer.data, &sent, &out.stream, 1,
                                             JIX_CDR_ENCAPSULATION_ID_CDR_LE, 0, nullptr));
    EXPECT_EQ(Octets({0, 1, 0, 0}), out.written());
    /* Skipping: header, then the whole message or nothing more. */
    Stream whole(kBig);
    EXPECT_EQ(1, PRESLocatorPingMessagePlugin_skip(writer.data, &whole.stream, 1, 1, nullptr));
    EXPECT_EQ(0, JIXCdrStream_getRemainder(&whole.stream));
    // One octet of the address is missing, and the skip must fail rather than stop early.
    Stream cut(Octets(kBig.begin(), kBig.begin() + 43));
    EXPECT_EQ(0, PRESLocatorPingMessagePlugin_skip(writer.data, &cut.stream, 1, 1, nullptr));
}

// A size is the distance from the given alignment to the end, padding included. From 1 without
// header, the GUID needs no alignment and runs to 17, 3 octets of padding lead to 20, and the 24
// of the locator end at 44: 44 - 1 = 43. With header, 1 is padded to 2, the header ends at 6, the
// GUID at 22, the locator starts at 24 and ends at 48: 47.
TEST(LocatorPingMessageTest, SizesFromAnAlignment)
{
    Endpoint writer;
    struct Case {
        int header;
        uint32_t alignment;
        uint32_t sample, key;
    };
    const Case cases[] = {
        {1, 0, 44, 20},
        {0, 0, 40, 16},
        {0, 1, 43, 16}, /* 3 of padding before the locator */
        {1, 1, 47, 21}, /* 1 to 2, the header, the GUID, 2 before the locator */
        {0, 4, 40, 16},
    };
    const PRESLocatorPingMessage sent = ping();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.header << " " << c.alignment);
        // Maximum, minimum and actual size must agree, because the message has no member of
        // variable length.
        EXPECT_EQ(c.sample, writer.plugin->getSerializedSampleMaxSizeFnc(writer.data, c.header, 1,
                                                                          c.alignment));
        EXPECT_EQ(c.sample, writer.plugin->getSerializedSampleMinSizeFnc(writer.data, c.header, 1,
                                                                          c.alignment));
        EXPECT_EQ(c.sample, writer.plugin->getSerializedSampleSizeFnc(writer.data, c.header, 1,
                                                                       c.alignment, &sent));
        EXPECT_EQ(c.key,
                  writer.plugin->getSerializedKeyMaxSizeFnc(writer.data, c.header, 1, c.alignment));
    }
    int overflow = 0;
    // From 0xFFFFFFF0 the 4 octets of header and 16 of GUID run past 32 bits. The extended call
    // then returns 0 and reports it through the flag.
    EXPECT_EQ(0u, PRESLocatorPingMessagePlugin_get_serialized_key_max_size_ex(
                      writer.data, &overflow, 1, 1, 0xFFFFFFF0u));
    EXPECT_EQ(1, overflow);
    // The slot has no flag to set, so it signals the same overflow by a special return value.
    EXPECT_EQ(PRES_LOCATOR_PING_MESSAGE_KEY_SIZE_OVERFLOW,
              writer.plugin->getSerializedKeyMaxSizeFnc(writer.data, 1, 1, 0xFFFFFFF0u));
    /* The writer's endpoint data holds the maximum sample size. */
    EXPECT_EQ(40, static_cast<PRESTypePluginDefaultEndpointData *>(writer.data)
                      ->serializedSampleMaxSize);
}

TEST(LocatorPingMessageTest, SamplesComeInitializedAndPrint)
{
    Endpoint reader(PRES_TYPEPLUGIN_ENDPOINT_KIND_READER);
    ASSERT_NE(nullptr, reader.data);
    void *handle = nullptr;
    // The handle filled in here belongs with the sample and is handed back with it below, before
    // the endpoint is detached.
    auto *sample =
        static_cast<PRESLocatorPingMessage *>(reader.plugin->getSampleFnc(reader.data, &handle));
    ASSERT_NE(nullptr, sample);
    EXPECT_EQ(JIX_NETIO_LOCATOR_KIND_INVALID, sample->locator.kind);
    const PRESLocatorPingMessage sent = ping();
    ASSERT_EQ(1, reader.plugin->copySampleFnc(reader.data, sample, &sent));
    EXPECT_TRUE(samePing(sent, *sample));
    reader.plugin->returnSampleFnc(reader.data, sample, handle);

    // Keys made by the support function are checked for the same initial state as samples from the
    // pool, and go back through the matching destroy function.
    PRESLocatorPingMessage *key = PRESLocatorPingMessagePluginSupport_create_key();
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(JIX_NETIO_LOCATOR_KIND_INVALID, key->locator.kind);
    PRESLocatorPingMessagePluginSupport_destroy_key(key);

    LogCapture log;
    PRESLocatorPingMessagePluginSupport_print_data(&sent, "ping", 0);
    // Neither a sample nor a description: the call must cope and print NULL.
    PRESLocatorPingMessagePluginSupport_print_data(nullptr, nullptr, 0);
    std::string printed;
    // The lines are joined first so that the searches below can span line ends. Finding "ping:" at
    // position 0 shows that the description comes before everything else.
    for (const std::string &line : log.debugLines()) printed += line;
    EXPECT_EQ(0u, printed.find("ping:\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("GUID:")) << printed;
    EXPECT_NE(std::string::npos, printed.find("Locator")) << printed;
    EXPECT_NE(std::string::npos, printed.find("\nNULL\n")) << printed;
}

TEST(LocatorPingMessageTest, AttachFailsCleanly)
{
    for (int32_t kind : {PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, PRES_TYPEPLUGIN_ENDPOINT_KIND_READER}) {
        int failed = 0;
        // Repeats the attach with a different allocation failing on each round, until the sweep
        // has no more to offer.
        for (jixtest::AllocationFailureSweep sweep("locator ping endpoint"); sweep.next();) {
            PRESTypePlugin *plugin = PRESLocatorPingMessagePlugin_new();
            ASSERT_NE(nullptr, plugin);
            PRESTypePluginParticipantInfo pinfo = {};
            PRESTypePluginParticipantData participant =
                plugin->onParticipantAttached(nullptr, &pinfo, 1, nullptr, nullptr);
            ASSERT_NE(nullptr, participant);
            PRESTypePluginEndpointInfo info = {};
            info.endpointKind = kind;
            info.initialSamples = 1;
            info.maxSamples = 4;
            info.maxBatches = 1;
            LogCapture log;
            // Armed only now, so that the plug-in and the participant are made without failures
            // and just the endpoint's attach is put to the test.
            sweep.arm();
            PRESTypePluginEndpointData data =
                plugin->onEndpointAttached(participant, &info, 1, nullptr);
            // True means that no allocation was made to fail in this round, so the attach has to
            // succeed; otherwise it has to return null.
            if (sweep.disarm()) {
                ASSERT_NE(nullptr, data);
            } else {
                ++failed;
                EXPECT_EQ(nullptr, data) << "step " << sweep.step();
            }
            if (data != nullptr) plugin->onEndpointDetached(data);
            // Runs after a failed attach too: the participant and the plug-in must still be fit to
            // be taken down in the usual order.
            plugin->onParticipantDetached(participant);
            PRESLocatorPingMessagePlugin_delete(plugin);
        }
        // Guards against a sweep that tested nothing: for both kinds, at least two rounds must
        // have hit an allocation.
        EXPECT_GT(failed, 1) << "kind " << kind;
    }
}

/* The ping as the ping writer sends it: a DATA from entity 0x00020182 to
 * 0x00020187, in both byte orders, decoded by tshark as a locator ping. */
class LocatorPingMessageWireTest : public GeneratorWireFixture {};

TEST_F(LocatorPingMessageWireTest, TsharkDecodesThePingInBothOrders)
{
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    buildGenerator();
    addDataMessages({kLittle, kBig}, 0x00020182, {0, 0, 0, 0x00020187});
    // A fatal failure inside a helper returns from that helper alone, so the test has to stop
    // itself here.
    if (HasFatalFailure()) return;
    const std::string path = capture("pres_locator_ping", 2);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(malformed(path), "");
    // Starts as a value other than 0, so a status that was never set cannot pass for success.
    int status = -1;
    const std::string text = tsharkRun(path, "-V", &status);
    EXPECT_EQ(0, status);
    // Counts the places where the text occurs. The search resumes one character after each hit, so
    // overlapping hits count as well.
    const auto count = [&text](const std::string &needle) {
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            ++n;
        }
        return n;
    };
    /* Both orders decode to the same ping. */
    EXPECT_EQ(2, count("Locator Ping Message (LOCATOR_KIND_UDPV6")) << text;
    EXPECT_EQ(2, count("Source Participant GUID: 00000001 00000002 00000003 000001c1")) << text;
    EXPECT_EQ(2, count("Kind: LOCATOR_KIND_UDPV6 (0x00000002)")) << text;
    EXPECT_EQ(2, count(":a0b:c0d:e0f:7410)")) << "the port in the summary: " << text;
    // The address octets 00 to 0F in IPv6 groups of two, without leading zeros: 00 01 is 1, 02 03
    // is 203.
    EXPECT_EQ(2, count("Address: 1:203:405:607:809:a0b:c0d:e0f")) << text;
    // One of each order shows that the counts of 2 above come from two differently encoded
    // messages.
    EXPECT_EQ(1, count("encapsulation id: CDR_LE (0x0001)")) << text;
    EXPECT_EQ(1, count("encapsulation id: CDR_BE (0x0000)")) << text;
    // The checks since the path was tested do not end the test when they fail, so the capture is
    // removed in that case too.
    std::remove(path.c_str());
}

/* Builders of the parameter lists the announcement plug-in tests expect
 * or send: one parameter (padded to 4), scalar and string values, IPv4
 * locators, the encapsulation header and a whole foreign list, and an
 * attached endpoint of any of the three plug-ins with chosen limits. */
#ifndef TESTS_DISCOVERY_DISCANNOUNCEMENTTESTSUPPORT_H
#define TESTS_DISCOVERY_DISCANNOUNCEMENTTESTSUPPORT_H

#include "discovery/DiscBuiltinTopicDataPlugin.h"
#include "presentation/ParameterList.h"
#include "presentation/TypePlugin.h"
#include "rtps/RtpsParameterId.h"

#include "cdr/TypeCode.h"
#include "cdr/TypeObjectFactory.h"
#include "datastruct/String.h"
#include "platform/Heap.h"

#include "DiscTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

/* Builders of expected parameters. */
inline void pid(Bytes &b, uint16_t id, const Bytes &value)
{
    Bytes v = value;
    padTo(v, 4);
    b.u16(id).u16(static_cast<uint32_t>(v.size())).append(v);
}

inline Bytes word(int le, uint32_t x)
{
    return Bytes(le).u32(x);
}

inline Bytes cdrString(int le, const std::string &s)
{
    Bytes b(le);
    b.u32(static_cast<uint32_t>(s.size() + 1)).raw(s).u8(0);
    return b;
}

inline Bytes locator(int le, uint8_t last, uint32_t port)
{
    Bytes b(le);
    b.u32(1).u32(port).zeros(12).u8(127).u8(0).u8(0).u8(last);
    return b;
}

inline Bytes header(int le)
{
    Bytes b(le);
    b.u8(0).u8(le ? 3 : 2).u8(0).u8(0);
    return b;
}

/* A list of parameters under an encapsulation header (by default the
 * PL_CDR one of the order), closed by the sentinel. */
inline Bytes foreign(int le, const std::vector<std::pair<uint16_t, Bytes>> &parameters,
              uint16_t encapsulation = 0xFFFF)
{
    Bytes b(le);
    const uint16_t id = encapsulation != 0xFFFF ? encapsulation : (le ? 3 : 2);
    b.u8(id >> 8).u8(id & 0xFF).u8(0).u8(0);
    for (const auto &p : parameters) pid(b, p.first, p.second);
    b.u16(1).u16(0);
    return b;
}

/* An attached endpoint of the plug-in in *slot with the given limit
 * properties: a reader (or the given kind) of maxSamples samples. */
template <typename Pair>
struct AnnouncementEndpoint {
    std::vector<std::string> texts;
    std::vector<PRESTypePluginAttribute> attributes;
    PRESTypePluginEndpointInfo info = {};
    PRESTypePluginParticipantData participantData = nullptr;
    Pair *pair = nullptr;
    PRESTypePlugin *plugin = nullptr;

    AnnouncementEndpoint(PRESTypePlugin **slot,
                         const std::vector<std::pair<const char *, int32_t>> &limits,
                         int32_t maxSamples = 4,
                         int32_t kind = PRES_TYPEPLUGIN_ENDPOINT_KIND_READER)
    {
        EXPECT_NE(slot, nullptr);
        plugin = *slot;
        texts.reserve(limits.size());
        for (const auto &l : limits) {
            texts.push_back(std::to_string(l.second));
            attributes.push_back({l.first, texts.back().c_str(), 0});
        }
        info.endpointKind = kind;
        info.initialSamples = maxSamples > 0 ? 1 : 0;
        info.maxSamples = maxSamples;
        info.maxDataBytesPerBatch = -1;
        info.properties = {static_cast<uint32_t>(attributes.size()), attributes.data()};
        PRESTypePluginParticipantInfo participantInfo = {};
        participantData = plugin->onParticipantAttached(nullptr, &participantInfo, 1, nullptr,
                                                        nullptr);
        /* Under an allocation sweep either may be refused. */
        if (participantData != nullptr) {
            pair = static_cast<Pair *>(
                plugin->onEndpointAttached(participantData, &info, 1, nullptr));
        }
    }
    ~AnnouncementEndpoint()
    {
        plugin->onEndpointDetached(pair);
        if (participantData != nullptr) plugin->onParticipantDetached(participantData);
    }
    AnnouncementEndpoint(const AnnouncementEndpoint &) = delete;
    AnnouncementEndpoint &operator=(const AnnouncementEndpoint &) = delete;
};

/* Returns: the buffers out of the pools given (NULL ones skipped). */
inline int buffersOutOf(std::initializer_list<REDAFastBufferPool *> pools)
{
    int out = 0;
    for (REDAFastBufferPool *pool : pools) {
        if (pool == nullptr) continue;
        REDAFastBufferPoolInfo i;
        REDAFastBufferPool_getInfo(pool, &i);
        out += i.inUseCount;
    }
    return out;
}

/* Writes sample through plugin and pair (encapsulation included) from the
 * given alignment into a zero-filled buffer of size octets.
 * Returns: the octets written (expected to succeed). */
inline std::vector<uint8_t> writeAnnouncement(PRESTypePlugin *plugin, void *pair, const void *sample,
                                              int le, int alignment = 0, int size = 140000)
{
    TestStream t(size, le, alignment);
    EXPECT_EQ(plugin->serializeFnc(pair, sample, &t.s, 1, 0, 1, nullptr), 1);
    std::vector<uint8_t> out = t.written();
    out.erase(out.begin(), out.begin() + alignment);
    return out;
}

/* Reads bytes (encapsulated) into sample through plugin and pair.
 * Returns: the reader's result. */
inline int readAnnouncement(PRESTypePlugin *plugin, void *pair, void *sample,
                            const std::vector<uint8_t> &bytes, int le)
{
    Bytes in(le);
    in.v = bytes;
    TestStream r(in, le);
    void *ref = sample;
    return plugin->deserializeFnc(pair, &ref, nullptr, &r.s, 1, 1, nullptr);
}

/* A structure type code "geo::Pos" with one long member. */
inline JIXCdrTypeCode *newTypeCode()
{
    JIXCdrTypeCode *tc = JIXCdrTypeCode_new(JIX_CDR_TK_STRUCT);
    tc->name = REDAString_duplicate("geo::Pos");
    JIXOsapiHeap_allocateArray(&tc->members, 1, JIXCdrTypeCodeMember);
    tc->memberCount = 1;
    JIXCdrTypeCodeMember_initialize(&tc->members[0]);
    tc->members[0].name = REDAString_duplicate("x");
    tc->members[0].representation.id = 0;
    tc->members[0].representation.typeCode = &JIXCdr_g_tc_long;
    return tc;
}

/* The type a full sample announces: newTypeCode's type code and the
 * TypeObject a factory made from it, both gone with this; none of them
 * when made without the type. */
struct AnnouncedType {
    JIXCdrTypeCode *typeCode = nullptr;
    JIXCdrTypeObjectFactory *factory = nullptr;
    JIXCdrTypeObject *typeObject = nullptr;

    explicit AnnouncedType(bool withType)
    {
        if (!withType) return;
        typeCode = newTypeCode();
        factory = JIXCdrTypeObjectFactory_new(4096, 65536, 4096, 32768, nullptr);
        typeObject =
            JIXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(factory, nullptr, typeCode);
        EXPECT_NE(typeObject, nullptr);
    }
    ~AnnouncedType()
    {
        if (typeObject != nullptr) JIXCdrTypeObjectFactory_deleteTypeObject(factory, typeObject);
        JIXCdrTypeObjectFactory_delete(factory);
        if (typeCode != nullptr) JIXCdrTypeCode_destroyTypeCode(typeCode);
    }
    AnnouncedType(const AnnouncedType &) = delete;
    AnnouncedType &operator=(const AnnouncedType &) = delete;
};

/* Reads list (encapsulated, byte order le) into a sample of Data lent by
 * the pool of endpoint e, hands the sample to check when it was read, and
 * gives it back. Returns: the reader's result, or -1 (the failure
 * reported) when the pool lent no sample. */
template <typename Data, typename Endpoint, typename Check>
int readIntoLentSample(Endpoint &e, const std::vector<uint8_t> &list, int le, Check check)
{
    void *handle = nullptr;
    auto *s = static_cast<Data *>(e.plugin->getSampleFnc(e.pair, &handle));
    if (s == nullptr) {
        ADD_FAILURE() << "the endpoint's pool lent no sample";
        return -1;
    }
    const int read = readAnnouncement(e.plugin, e.pair, s, list, le);
    if (read == 1) check(s);
    e.plugin->returnSampleFnc(e.pair, s, handle);
    return read;
}

/* The ids of a written list in order (short ids; an extended parameter
 * by its 32-bit id), each length checked to be a multiple of 4, the
 * sentinel last. */
inline std::vector<uint32_t> idsOf(const std::vector<uint8_t> &list, int le)
{
    std::vector<uint32_t> ids;
    auto u16 = [&](size_t at) {
        return le ? static_cast<uint32_t>(list[at] | list[at + 1] << 8)
                  : static_cast<uint32_t>(list[at] << 8 | list[at + 1]);
    };
    auto u32 = [&](size_t at) { return le ? (u16(at) | u16(at + 2) << 16) : (u16(at) << 16 | u16(at + 2)); };
    size_t at = 4;
    while (at + 4 <= list.size()) {
        uint32_t id = u16(at);
        uint32_t length = u16(at + 2);
        at += 4;
        if (id == 1) {
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(at, list.size()) << "the sentinel is last";
            ids.push_back(1);
            return ids;
        }
        if (id == 0x3F01) {
            id = u32(at);
            length = u32(at + 4);
            at += 8;
        }
        EXPECT_EQ(length % 4, 0u) << std::hex << id;
        ids.push_back(id);
        at += length;
    }
    ADD_FAILURE() << "no sentinel";
    return ids;
}

/* The octets of a body with its topic and type name pointers cleared. */
template <typename Body>
std::vector<uint8_t> bodyOctets(const Body *body)
{
    Body copy;
    std::memcpy(static_cast<void *>(&copy), body, sizeof copy);
    copy.topic = nullptr;
    copy.typeName = nullptr;
    std::vector<uint8_t> octets(sizeof copy);
    std::memcpy(octets.data(), &copy, sizeof copy);
    return octets;
}

/* A simple value an announcement reads: its id and the octets of the
 * whole value (distinct octets, so every field read shows). */
struct SimpleValue {
    const char *name;
    uint16_t id;
    std::vector<uint8_t> octets;
    std::vector<uint8_t> big = {}; /* in a big-endian list, when not octets */
};

/* Calls check(list, le, where, whole) for each value of values, both byte
 * orders, each of four lead-ins and every declared length from 0 to the
 * whole value and 3 octets more: list is encapsulated (PL_CDR of the
 * order) and holds our vendor id, an ignored parameter of 0-3 octets (so
 * the value's header stands at an even, odd or 2-off position, and the
 * value at 0 or 2 octets off a multiple of 4), the value's header with
 * the declared length and that many octets (the value's first ones, then
 * zeros), and the sentinel at the next even offset; whole is 1 when the
 * declared length holds the whole value. */
template <typename Check>
void forEachSimpleValueList(const std::vector<SimpleValue> &values, Check check)
{
    for (const SimpleValue &v : values) {
        for (int le = 0; le <= 1; ++le) {
            const std::vector<uint8_t> &octets = le || v.big.empty() ? v.octets : v.big;
            const uint32_t size = static_cast<uint32_t>(octets.size());
            for (int lead = 0; lead < 4; ++lead) {
                for (uint32_t length = 0; length <= size + 3; ++length) {
                    Bytes b(le);
                    b.u8(0).u8(le ? 3 : 2).u8(0).u8(0);
                    b.u16(MIG_RTPS_PID_VENDORID).u16(4).be32(MIG_RTPS_VENDOR_ID << 16);
                    b.u16(0x0FFE).u16(static_cast<uint32_t>(lead)).zeros(static_cast<size_t>(lead));
                    if ((b.size() & 1) != 0) b.u8(0);
                    b.u16(v.id).u16(length);
                    for (uint32_t i = 0; i < length; ++i) b.u8(i < size ? octets[i] : 0);
                    if ((b.size() & 1) != 0) b.u8(0);
                    b.u16(1).u16(0);
                    const std::string where = std::string(v.name) + (le ? " LE" : " BE") +
                                              " lead " + std::to_string(lead) + " length " +
                                              std::to_string(length);
                    check(b.v, le, where, length >= size);
                }
            }
        }
    }
}

/* Reads list (encapsulated, in the order le) into a through the plug-in's
 * deserialize, and into b through the function-pointer walk with the
 * plug-in's per-parameter callback parameter, which reads every value
 * through the stream readers: b is prepared first by prepare(b) as
 * deserialize prepares a, and the vendor flag is taken from the list as
 * deserialize takes it. Returns: the two results. */
template <typename Head>
std::pair<int, int> readBothWays(PRESTypePlugin *plugin, void *pair, Head *a, Head *b,
                                 const std::vector<uint8_t> &list, int le,
                                 void (*prepare)(Head *),
                                 PRESTypePluginDeserializeParameterFunction parameter)
{
    const int viewed = readAnnouncement(plugin, pair, a, list, le);
    Bytes in(le);
    in.v = list;
    TestStream r(in, le);
    if (!DISCBuiltinTopicDataPlugin_deserializeEncapsulation(&r.s)) return {viewed, 0};
    const int own = DISCBuiltinTopicDataPlugin_listVendorIsOwn(&r.s, MIG_RTPS_VENDOR_ID);
    prepare(b);
    return {viewed, PRESTypePlugin_deserializeParameterSequence(b, &r.s, nullptr, parameter, own,
                                                                0, pair, nullptr)};
}

/* Value octets the tables below share: sixteen distinct octets (a GUID),
 * a locator (kind, port, address), a word, a time, a kind and a time. */
inline std::vector<uint8_t> sixteenOctets()
{
    return {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
            0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF1, 0x07};
}

inline std::vector<uint8_t> locatorOctets()
{
    return {0x01, 0x00, 0x00, 0x00, 0xF3, 0x1C, 0x00, 0x00, 0xA0, 0xA1, 0xA2, 0xA3,
            0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0x7F, 0x00, 0x00, 0x09};
}

inline std::vector<uint8_t> wordOctets() { return {0x12, 0x34, 0x56, 0x07}; }

inline std::vector<uint8_t> timeOctets()
{
    return {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
}

/* The simple values both endpoint announcements read with one meaning. */
inline std::vector<SimpleValue> commonSimpleValues()
{
    const std::vector<uint8_t> word = wordOctets();
    const std::vector<uint8_t> time = timeOctets();
    const std::vector<uint8_t> kindAndTime = {0x02, 0x00, 0x00, 0x00, 0x01, 0x02,
                                              0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    return {
        {"topic name", MIG_RTPS_PID_TOPIC_NAME, {4, 0, 0, 0, 'a', 'b', 'c', 0},
         {0, 0, 0, 4, 'a', 'b', 'c', 0}},
        {"type name without its zero stored", MIG_RTPS_PID_TYPE_NAME,
         {4, 0, 0, 0, 'a', 'b', 'c', 'd'}, {0, 0, 0, 4, 'a', 'b', 'c', 'd'}},
        {"empty topic name", MIG_RTPS_PID_TOPIC_NAME, {1, 0, 0, 0, 0}, {0, 0, 0, 1, 0}},
        {"topic name of length 0", MIG_RTPS_PID_TOPIC_NAME, {0, 0, 0, 0}},
        {"GUID", MIG_RTPS_PID_ENDPOINT_GUID, sixteenOctets()},
        {"protocol version", MIG_RTPS_PID_PROTOCOL_VERSION, {0x02, 0x05}},
        {"vendor id", MIG_RTPS_PID_VENDORID, {0x01, 0x02}},
        {"reliability", MIG_RTPS_PID_RELIABILITY, kindAndTime},
        {"liveliness", MIG_RTPS_PID_LIVELINESS, kindAndTime},
        {"durability", MIG_RTPS_PID_DURABILITY, word},
        {"ownership", MIG_RTPS_PID_OWNERSHIP, word},
        {"presentation", MIG_RTPS_PID_PRESENTATION, {0x02, 0x00, 0x00, 0x00, 0x01, 0x02}},
        {"deadline", MIG_RTPS_PID_DEADLINE, time},
        {"destination order", MIG_RTPS_PID_DESTINATION_ORDER, word},
        {"latency budget", MIG_RTPS_PID_LATENCY_BUDGET, time},
        {"group entity id", MIG_RTPS_PID_GROUP_ENTITYID, word},
        {"product version", MIG_RTPS_PID_PRODUCT_VERSION, {0x05, 0x81, 'c', 0x03}},
        {"virtual GUID", MIG_RTPS_PID_VIRTUAL_GUID, sixteenOctets()},
        {"service kind", MIG_RTPS_PID_SERVICE_KIND, word},
        {"disable positive acks", MIG_RTPS_PID_DISABLE_POSITIVE_ACKS, {0x01}},
        {"acknowledgment kind", MIG_RTPS_PID_ACK_KIND, word},
        {"security attributes", MIG_RTPS_PID_ENDPOINT_SECURITY_ATTRIBUTES, word},
        {"unicast locator", MIG_RTPS_PID_UNICAST_LOCATOR, locatorOctets()},
    };
}

/* Each list of forEachSimpleValueList read both ways (readBothWays) into
 * samples lent by plugin and pair: the same result and the same record
 * (octetsOf: what a sample holds, pointers to its own buffers left out),
 * a value cut short and its partial read included; a whole value reads
 * and changes the record from the defaults an empty list leaves. */
template <typename Head, typename OctetsOf>
void expectSimpleValuesReadAsTheStreamReaders(
    PRESTypePlugin *plugin, void *pair, const std::vector<SimpleValue> &values,
    void (*prepare)(Head *), PRESTypePluginDeserializeParameterFunction parameter,
    OctetsOf octetsOf)
{
    forEachSimpleValueList(values, [&](const std::vector<uint8_t> &list, int le,
                                       const std::string &where, bool whole) {
        SCOPED_TRACE(where);
        void *h[3] = {};
        Head *lent[3] = {};
        for (int i = 0; i < 3; ++i) {
            lent[i] = static_cast<Head *>(plugin->getSampleFnc(pair, &h[i]));
            ASSERT_NE(lent[i], nullptr);
        }
        const std::pair<int, int> ok =
            readBothWays<Head>(plugin, pair, lent[0], lent[1], list, le, prepare, parameter);
        EXPECT_EQ(ok.first, ok.second);
        EXPECT_EQ(octetsOf(lent[0]), octetsOf(lent[1]));
        if (whole) {
            EXPECT_EQ(ok.first, 1);
            ASSERT_EQ(readAnnouncement(plugin, pair, lent[2], foreign(le, {}).v, le), 1);
            EXPECT_NE(octetsOf(lent[0]), octetsOf(lent[2])) << "the value was read";
        }
        for (int i = 0; i < 3; ++i) plugin->returnSampleFnc(pair, lent[i], h[i]);
    });
}

/* What an endpoint announcement sample holds: its GUID and its body's
 * octets (bodyOctets) with its topic and type name. */
template <typename Head>
std::vector<uint8_t> endpointOctets(const Head *head)
{
    std::vector<uint8_t> o = bodyOctets(head->parameter);
    const uint8_t *guid = reinterpret_cast<const uint8_t *>(&head->guid);
    o.insert(o.end(), guid, guid + sizeof head->guid);
    for (const char *name : {head->parameter->topic, head->parameter->typeName}) {
        o.insert(o.end(), name, name + std::strlen(name) + 1);
    }
    return o;
}

/* Lends a sample of e, overwrites the first listsEnd octets of its body
 * (the locator lists) with 0xA5 octets, gives it back and lends again:
 * the same body buffer must come back, octet for octet as lent the first
 * time, with those octets as in a body that heap initialization gave the
 * defaults. */
template <typename Head, typename Body, typename Endpoint>
void expectLentBodyWhateverItsBufferHeld(Endpoint &e, size_t listsEnd,
                                         int (*initialize)(Head *, int),
                                         void (*finalize)(Head *, int))
{
    void *handle = nullptr;
    Head *first = static_cast<Head *>(e.plugin->getSampleFnc(e.pair, &handle));
    ASSERT_NE(first, nullptr);
    Body *body = first->parameter;
    const std::vector<uint8_t> lent = bodyOctets(body);
    std::memset(static_cast<void *>(body), 0xA5, listsEnd);
    e.plugin->returnSampleFnc(e.pair, first, handle);
    Head *again = static_cast<Head *>(e.plugin->getSampleFnc(e.pair, &handle));
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->parameter, body) << "the pool lends the buffer given back last";
    EXPECT_EQ(bodyOctets(again->parameter), lent);
    Head reference = {};
    ASSERT_EQ(initialize(&reference, 1), 1);
    const std::vector<uint8_t> defaults = bodyOctets(reference.parameter);
    EXPECT_TRUE(std::equal(defaults.begin(), defaults.begin() + static_cast<std::ptrdiff_t>(listsEnd),
                           lent.begin()));
    finalize(&reference, 1);
    e.plugin->returnSampleFnc(e.pair, again, handle);
}

#endif

/* Reading a subscription announcement (topic and type names, two unicast
 * and one multicast locator, user data, a partition, a property, a content
 * filter, a name, and the fixed-size QoS) with the plug-in into a pooled
 * sample, beside a decoder of the same octets into a record of
 * std::string and std::vector members (goal: at most 1x). The baseline
 * walks the same parameter list and decodes the same values; it allocates
 * per announcement where the plug-in takes pool buffers. Like the plug-in
 * it reads what the octets say of themselves: the encapsulation header
 * (PL_CDR in either byte order, anything else refused) and the vendor
 * rule (ids from 0x8000 count only when the list's first vendor id is
 * ours, or when it has none, and while the vendor id read so far is
 * ours), which it decides by a scan of the headers first. Both rows check
 * at set-up that the two decoders agree on the announcement's values. */
#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscBuiltinTopicSubscriptionDataPlugin.h"
#include "rtps/RtpsParameterId.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

const PRESTypePluginAttribute kLimits[] = {
    {DISC_BUILTIN_USER_DATA_MAX_LENGTH, "256", 0},
    {DISC_BUILTIN_GROUP_DATA_MAX_LENGTH, "256", 0},
    {DISC_BUILTIN_TOPIC_DATA_MAX_LENGTH, "256", 0},
    {DISC_BUILTIN_PARTITION_MAX_LENGTH, "256", 0},
    {DISC_BUILTIN_MAX_PARTITIONS, "8", 0},
    {DISC_BUILTIN_CFT_PROPERTY_MAX_LENGTH, "256", 0},
    {DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH, "8", 0},
    {DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH, "512", 0}};

/* An attached reader endpoint of the plug-in. */
struct Reader {
    PRESTypePlugin *plugin = *DISCBuiltinTopicSubscriptionDataPlugin_assert();
    PRESTypePluginParticipantData participant = nullptr;
    void *pair = nullptr;
    Reader()
    {
        PRESTypePluginParticipantInfo participantInfo = {};
        participant = plugin->onParticipantAttached(nullptr, &participantInfo, 1, nullptr, nullptr);
        PRESTypePluginEndpointInfo info = {};
        info.endpointKind = PRES_TYPEPLUGIN_ENDPOINT_KIND_READER;
        info.initialSamples = 4;
        info.maxSamples = 4;
        info.maxDataBytesPerBatch = -1;
        info.properties = {sizeof kLimits / sizeof kLimits[0], kLimits};
        pair = plugin->onEndpointAttached(participant, &info, 1, nullptr);
    }
    ~Reader()
    {
        plugin->onEndpointDetached(pair);
        plugin->onParticipantDetached(participant);
    }
};

/* The announcement's octets, little-endian, written by the plug-in. */
std::vector<char> announcement(Reader &reader)
{
    static uint8_t userData[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static char partition[] = "A,BC";
    static char name[] = "reader";
    static char pName[] = "dds.sys_info.hostname";
    static char pValue[] = "machine-01";
    static PRESProperty properties[1] = {{pName, pValue, 1}};
    static char filter[] = "cft\0Square\0DDSSQL\0x > %0\0" "5";
    DISCBuiltinTopicSubscriptionData head = {};
    DISCBuiltinTopicSubscriptionDataPluginSupport_initializeData_ex(&head, 1);
    DISCBuiltinTopicSubscriptionParameter &b = *head.parameter;
    head.guid = {0x01020304, 0x05060708, 0x090A0B0C, 0x00000107};
    std::strcpy(b.topic, "Square");
    std::strcpy(b.typeName, "ShapeType");
    b.unicastLocator.isDefault = 0;
    b.unicastLocator.policy.count = 2;
    for (int i = 0; i < 2; ++i) {
        JIXNetioLocator &l = b.unicastLocator.policy.locators[i];
        std::memset(&l, 0, sizeof l);
        l.kind = 1;
        l.address[12] = 127;
        l.address[15] = static_cast<uint8_t>(1 + i);
        l.port = 7411 + i;
    }
    b.multicastLocator.count = 1;
    std::memset(&b.multicastLocator.locators[0], 0, sizeof b.multicastLocator.locators[0]);
    b.multicastLocator.locators[0].kind = 1;
    b.multicastLocator.locators[0].address[12] = 239;
    b.multicastLocator.locators[0].port = 7401;
    b.userDataQosPolicy = {16, 16, userData};
    b.partitionQosPolicy = {sizeof partition, 4, partition};
    b.propertyQosPolicy.maximum = 1;
    b.propertyQosPolicy.length = 1;
    b.propertyQosPolicy.entries = properties;
    PRESContentFilterProperty &f = b.contentFilterProperty;
    f.maximum = sizeof filter;
    f.totalLength = sizeof filter;
    f.contentFilterTopicName = filter;
    f.relatedTopicName = filter + 4;
    f.filterClassName = filter + 11;
    f.filterExpression = filter + 18;
    f.parameters = filter + 25;
    f.parameterCount = 1;
    b.subscriptionName = {name, nullptr};
    b.reliabilityQosPolicy.kind = 2;
    std::vector<char> out(4096);
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, out.data(), static_cast<int>(out.size()));
    s.endian = JIX_CDR_LITTLE_ENDIAN;
    s.swapBytes = s.endian != s.hostEndian;
    s.zeroPadding = 1;
    reader.plugin->serializeFnc(reader.pair, &head, &s, 1, 0, 1, nullptr);
    out.resize(static_cast<size_t>(JIXCdrStream_getCurrentPositionOffset(&s)));
    DISCBuiltinTopicSubscriptionDataPluginSupport_finalizeData_ex(&head, 1);
    return out;
}

/* ------------------------------------------------------------------------
 * The baseline: the same values into standard containers. */

struct StdLocator {
    int32_t kind;
    uint32_t port;
    uint8_t address[16];
};

struct StdSubscription {
    uint8_t guid[16];
    std::string topic = "DefaultTopic", type;
    std::vector<StdLocator> unicast, multicast;
    std::vector<uint8_t> userData, groupData, topicData;
    std::vector<std::string> partitions;
    std::vector<std::pair<std::string, std::string>> properties;
    std::string name, role;
    std::vector<std::string> filter; /* topic, related, class, expression, parameters */
    uint32_t words[32] = {};
};

constexpr bool kHostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

template <bool swap>
uint16_t load16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return swap ? __builtin_bswap16(v) : v;
}

/* A reader bounded by its end, in the list's byte order (swap: not the
 * host's). */
template <bool swap>
struct Cursor {
    const uint8_t *p, *begin, *end;
    bool ok = true;
    void align(size_t n)
    {
        const size_t off = static_cast<size_t>(p - begin);
        const size_t pad = (n - off % n) % n;
        if (static_cast<size_t>(end - p) < pad) ok = false;
        else p += pad;
    }
    uint32_t u32()
    {
        align(4);
        if (!ok || end - p < 4) {
            ok = false;
            return 0;
        }
        uint32_t v;
        std::memcpy(&v, p, 4);
        p += 4;
        return swap ? __builtin_bswap32(v) : v;
    }
    std::string str()
    {
        const uint32_t n = u32();
        if (!ok || n == 0 || static_cast<uint32_t>(end - p) < n) {
            ok = false;
            return std::string();
        }
        std::string s(reinterpret_cast<const char *>(p), n - 1);
        p += n;
        return s;
    }
    std::vector<uint8_t> octets()
    {
        const uint32_t n = u32();
        if (!ok || static_cast<uint32_t>(end - p) < n) {
            ok = false;
            return {};
        }
        std::vector<uint8_t> v(p, p + n);
        p += n;
        return v;
    }
    StdLocator locator()
    {
        StdLocator l;
        l.kind = static_cast<int32_t>(u32());
        l.port = u32();
        if (!ok || end - p < 16) {
            ok = false;
            return l;
        }
        std::memcpy(l.address, p, 16);
        p += 16;
        return l;
    }
};

/* The vendor id's two octets, most significant first. */
uint16_t vendorOf(const uint8_t *value)
{
    return static_cast<uint16_t>((value[0] << 8) | value[1]);
}

/* Whether the list from p counts ids from 0x8000: its first vendor id
 * (with or without the must-understand bit) is ours, or it has none. */
template <bool swap>
bool listIsOwn(const uint8_t *p, const uint8_t *end)
{
    while (end - p >= 4) {
        const uint16_t id = load16<swap>(p);
        const uint16_t length = load16<swap>(p + 2);
        if (id == 1) return true;
        if ((id & 0xBFFF) == MIG_RTPS_PID_VENDORID) {
            return length < 2 || end - p < 6 || vendorOf(p + 4) == MIG_RTPS_VENDOR_ID;
        }
        if (end - p - 4 < length) return true;
        p += 4 + length;
    }
    return true;
}

template <bool swap>
bool decodeList(const uint8_t *p, const uint8_t *end, StdSubscription *out)
{
    const bool own = listIsOwn<swap>(p, end);
    uint16_t vendor = MIG_RTPS_VENDOR_ID;
    while (end - p >= 4) {
        const uint16_t id = load16<swap>(p);
        const uint16_t length = load16<swap>(p + 2);
        p += 4;
        if (id == 1) return true;
        if (end - p < length) return false;
        if ((id & 0x8000) != 0 && !(own && vendor == MIG_RTPS_VENDOR_ID)) {
            p += length;
            continue;
        }
        Cursor<swap> c{p, p, p + length};
        switch (id & 0xBFFF) {
        case MIG_RTPS_PID_VENDORID:
            if (length >= 2) vendor = vendorOf(p);
            break;
        case 0x005A:
            if (length >= 16) std::memcpy(out->guid, p, 16);
            break;
        case 0x0005: out->topic = c.str(); break;
        case 0x0007: out->type = c.str(); break;
        case 0x002F: out->unicast.push_back(c.locator()); break;
        case 0x0030: out->multicast.push_back(c.locator()); break;
        case 0x002C: out->userData = c.octets(); break;
        case 0x002D: out->groupData = c.octets(); break;
        case 0x002E: out->topicData = c.octets(); break;
        case 0x0029: {
            const uint32_t n = c.u32();
            for (uint32_t i = 0; i < n && c.ok; ++i) out->partitions.push_back(c.str());
            break;
        }
        case 0x0059: {
            const uint32_t n = c.u32();
            for (uint32_t i = 0; i < n && c.ok; ++i) {
                std::string k = c.str();
                out->properties.emplace_back(std::move(k), c.str());
            }
            break;
        }
        case 0x0035: {
            for (int i = 0; i < 4 && c.ok; ++i) out->filter.push_back(c.str());
            const uint32_t n = c.u32();
            for (uint32_t i = 0; i < n && c.ok; ++i) out->filter.push_back(c.str());
            break;
        }
        case 0x0062: out->name = c.str(); break;
        case 0x800A: out->role = c.str(); break;
        default:
            /* The fixed-size values: their words, as the plug-in reads them. */
            for (uint32_t i = 0; i < length / 4 && i < 3; ++i) out->words[(id + i) % 32] = c.u32();
            break;
        }
        if (!c.ok) return false;
        p += length;
    }
    return false;
}

/* The encapsulation header (0x0002 big-endian, 0x0003 little-endian PL_CDR,
 * options not read), then the list in that order. */
bool decodeStd(const std::vector<char> &bytes, StdSubscription *out)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(bytes.data());
    const uint8_t *end = b + bytes.size();
    if (bytes.size() < 4 || b[0] != 0 || (b[1] != 2 && b[1] != 3)) return false;
    const bool swap = (b[1] == 3) != kHostLittle;
    return swap ? decodeList<true>(b + 4, end, out) : decodeList<false>(b + 4, end, out);
}

/* Whether the baseline's values are the plug-in's: GUID, names, locators,
 * user data, partitions, properties, content filter and the reader's
 * name. */
bool sameValues(const StdSubscription &s, const DISCBuiltinTopicSubscriptionData &head)
{
    const DISCBuiltinTopicSubscriptionParameter &b = *head.parameter;
    auto word = [&s](int i) {
        return static_cast<uint32_t>(s.guid[4 * i] << 24 | s.guid[4 * i + 1] << 16 |
                                     s.guid[4 * i + 2] << 8 | s.guid[4 * i + 3]);
    };
    const MIGRtpsGuid &g = head.guid;
    if (word(0) != g.hostId || word(1) != g.appId || word(2) != g.instanceId ||
        word(3) != g.objectId || s.topic != b.topic || s.type != b.typeName) {
        return false;
    }
    auto sameLocators = [](const std::vector<StdLocator> &l, const PRESLocatorQosPolicy &p) {
        if (l.size() != static_cast<size_t>(p.count)) return false;
        for (size_t i = 0; i < l.size(); ++i) {
            const JIXNetioLocator &x = p.locators[i];
            if (l[i].kind != x.kind || l[i].port != x.port ||
                std::memcmp(l[i].address, x.address, 16) != 0) {
                return false;
            }
        }
        return true;
    };
    if (!sameLocators(s.unicast, b.unicastLocator.policy) ||
        !sameLocators(s.multicast, b.multicastLocator)) {
        return false;
    }
    if (s.userData.size() != b.userDataQosPolicy.length ||
        !std::equal(s.userData.begin(), s.userData.end(), b.userDataQosPolicy.octets)) {
        return false;
    }
    std::string joined;
    for (const std::string &p : s.partitions) joined += (joined.empty() ? "" : ",") + p;
    if (joined != std::string(b.partitionQosPolicy.buffer, b.partitionQosPolicy.length)) {
        return false;
    }
    if (s.properties.size() != b.propertyQosPolicy.length) return false;
    for (size_t i = 0; i < s.properties.size(); ++i) {
        const PRESProperty &e = b.propertyQosPolicy.entries[i];
        if (s.properties[i].first != e.name || s.properties[i].second != e.value) return false;
    }
    const PRESContentFilterProperty &f = b.contentFilterProperty;
    if (s.filter.size() != 4 + static_cast<size_t>(f.parameterCount) ||
        s.filter[0] != f.contentFilterTopicName || s.filter[1] != f.relatedTopicName ||
        s.filter[2] != f.filterClassName || s.filter[3] != f.filterExpression) {
        return false;
    }
    const char *parameter = f.parameters;
    for (size_t i = 4; i < s.filter.size(); ++i) {
        if (s.filter[i] != parameter) return false;
        parameter += s.filter[i].size() + 1;
    }
    return b.subscriptionName.name != nullptr && s.name == b.subscriptionName.name &&
           b.subscriptionName.roleName == nullptr && s.role.empty();
}

/* A sample lent by the plug-in with bytes decoded into it (*ok the
 * decoder's result); the caller gives it back with *handle. */
inline void *lendAndDecode(Reader &reader, std::vector<char> &bytes, void **handle, int *ok)
{
    void *sample = reader.plugin->getSampleFnc(reader.pair, handle);
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, bytes.data(), static_cast<int>(bytes.size()));
    void *ref = sample;
    *ok = reader.plugin->deserializeFnc(reader.pair, &ref, nullptr, &s, 1, 1, nullptr);
    return sample;
}

/* The announcement's octets, once both decoders were seen to agree on
 * them (else the row is skipped with an error). */
std::vector<char> checkedAnnouncement(Reader &reader, benchmark::State &state)
{
    std::vector<char> bytes = announcement(reader);
    void *handle = nullptr;
    int ok = 0;
    void *sample = lendAndDecode(reader, bytes, &handle, &ok);
    StdSubscription std;
    const bool agree = sample != nullptr && ok == 1 && decodeStd(bytes, &std) &&
                       sameValues(std, *static_cast<DISCBuiltinTopicSubscriptionData *>(sample));
    if (sample != nullptr) reader.plugin->returnSampleFnc(reader.pair, sample, handle);
    if (!agree) state.SkipWithError("the plug-in and the baseline decode different values");
    return bytes;
}

void BM_SubscriptionDecode(benchmark::State &state)
{
    Reader reader;
    std::vector<char> bytes = checkedAnnouncement(reader, state);
    for (auto _ : state) {
        void *handle = nullptr;
        int ok = 0;
        void *sample = lendAndDecode(reader, bytes, &handle, &ok);
        benchmark::DoNotOptimize(ok);
        reader.plugin->returnSampleFnc(reader.pair, sample, handle);
    }
}
BENCHMARK(BM_SubscriptionDecode);

void BM_SubscriptionDecode_Baseline(benchmark::State &state)
{
    Reader reader;
    std::vector<char> bytes = checkedAnnouncement(reader, state);
    for (auto _ : state) {
        StdSubscription s;
        const bool ok = decodeStd(bytes, &s);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(s.topic.data());
    }
}
BENCHMARK(BM_SubscriptionDecode_Baseline);

}  // namespace

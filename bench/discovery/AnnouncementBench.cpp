/* Reading a subscription announcement (topic and type names, two unicast
 * and one multicast locator, user data, a partition, a property, a content
 * filter, a name, and the fixed-size QoS) with the plug-in into a pooled
 * sample, beside a decoder of the same octets into a record of
 * std::string and std::vector members (goal: at most 1x). The baseline
 * walks the same parameter list and decodes the same values; it allocates
 * per announcement where the plug-in takes pool buffers. */
#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscBuiltinTopicSubscriptionDataPlugin.h"

#include <benchmark/benchmark.h>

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

void BM_SubscriptionDecode(benchmark::State &state)
{
    Reader reader;
    std::vector<char> bytes = announcement(reader);
    for (auto _ : state) {
        void *handle = nullptr;
        void *sample = reader.plugin->getSampleFnc(reader.pair, &handle);
        JIXCdrStream s;
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, bytes.data(), static_cast<int>(bytes.size()));
        void *ref = sample;
        const int ok = reader.plugin->deserializeFnc(reader.pair, &ref, nullptr, &s, 1, 1, nullptr);
        benchmark::DoNotOptimize(ok);
        reader.plugin->returnSampleFnc(reader.pair, sample, handle);
    }
}
BENCHMARK(BM_SubscriptionDecode);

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

/* A little-endian reader bounded by its end. */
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
        return v;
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

bool decodeStd(const std::vector<char> &bytes, StdSubscription *out)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data()) + 4;
    const uint8_t *end = reinterpret_cast<const uint8_t *>(bytes.data()) + bytes.size();
    while (end - p >= 4) {
        uint16_t id, length;
        std::memcpy(&id, p, 2);
        std::memcpy(&length, p + 2, 2);
        p += 4;
        if (id == 1) return true;
        if (end - p < length) return false;
        Cursor c{p, p, p + length};
        switch (id & 0xBFFF) {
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

void BM_SubscriptionDecode_Baseline(benchmark::State &state)
{
    Reader reader;
    std::vector<char> bytes = announcement(reader);
    for (auto _ : state) {
        StdSubscription s;
        const bool ok = decodeStd(bytes, &s);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(s.topic.data());
    }
}
BENCHMARK(BM_SubscriptionDecode_Baseline);

}  // namespace

/* Builders of the parameter lists the announcement plug-in tests expect
 * or send: one parameter (padded to 4), scalar and string values, IPv4
 * locators, the encapsulation header and a whole foreign list, and an
 * attached endpoint of any of the three plug-ins with chosen limits. */
#ifndef TESTS_DISCOVERY_DISCANNOUNCEMENTTESTSUPPORT_H
#define TESTS_DISCOVERY_DISCANNOUNCEMENTTESTSUPPORT_H

#include "presentation/TypePlugin.h"

#include "DiscTestSupport.h"

#include <gtest/gtest.h>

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

#endif

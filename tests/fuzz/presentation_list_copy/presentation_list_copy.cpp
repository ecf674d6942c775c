/* Fuzz entry of the list copies, whose lengths and counts come from
 * discovery data and the C interface. Input: a selector byte, then words
 * that give the source's and the destination's counts and capacities, then
 * the source's bytes. Every copy must stay inside both sides (the
 * sanitizers check it, the buffers are exact-sized) and report whether it
 * fitted consistently. */
#include "presentation/PresentationTypes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Input {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint32_t word(uint32_t limit)
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = (w << 8) | (at < size ? data[at++] : 0);
        return limit == 0 ? w : w % limit;
    }
    std::vector<char> rest()
    {
        std::vector<char> bytes(data + (at < size ? at : size), data + size);
        at = size;
        return bytes;
    }
};

void octets(Input &in)
{
    const uint32_t dstMax = in.word(64);
    std::vector<char> src = in.rest();
    std::vector<uint8_t> to(dstMax);
    PRESSequenceOctet from = {static_cast<uint32_t>(src.size()), static_cast<uint32_t>(src.size()),
                              reinterpret_cast<uint8_t *>(src.data())};
    PRESSequenceOctet dst = {dstMax, 0, to.data()};
    const int ok = PRESSequenceOctet_copy(&dst, &from);
    if (ok != (src.size() <= dstMax)) std::abort();
    if (ok && PRESSequenceOctet_compare(&dst, &from) != 0) std::abort();
}

void properties(Input &in)
{
    const uint32_t count = in.word(8), dstMax = in.word(8), capacity = in.word(128);
    std::vector<char> text = in.rest();
    text.push_back('\0');
    std::vector<PRESProperty> entries(count);
    /* Names and values are the NUL-separated pieces of the input, in turn. */
    size_t at = 0;
    for (PRESProperty &e : entries) {
        e.name = text.data() + (at < text.size() ? at : text.size() - 1);
        at += std::strlen(e.name) + 1;
        e.value = text.data() + (at < text.size() ? at : text.size() - 1);
        at += std::strlen(e.value) + 1;
    }
    PRESSequenceProperty src = {count, count, entries.data(), 0, 0, nullptr};
    std::vector<PRESProperty> out(dstMax);
    std::vector<char> space(capacity);
    PRESSequenceProperty dst = {dstMax, 0, out.data(), capacity, 0, space.data()};
    PRESPropertyQosPolicy_copyAtMostMaximum(&dst, &src);
    if (dst.length > dstMax || dst.stringUsed > capacity) std::abort();
    for (uint32_t i = 0; i < dst.length; ++i) {
        if (std::strcmp(dst.entries[i].name, src.entries[i].name) != 0) std::abort();
    }
    PRESPropertyQosPolicy_compare(&dst, &src);
}

void groups(Input &in)
{
    const uint32_t count = in.word(8), dstMax = in.word(8), capacity = in.word(64);
    std::vector<char> text = in.rest();
    text.push_back('\0');
    std::vector<PRESEndpointGroup> entries(count);
    size_t at = 0;
    for (PRESEndpointGroup &e : entries) {
        e.roleName = text.data() + (at < text.size() ? at : text.size() - 1);
        at += std::strlen(e.roleName) + 1;
        e.quorumCount = static_cast<int32_t>(at);
    }
    PRESSequenceEndpointGroup src = {count, count, entries.data(), 0, 0, nullptr};
    std::vector<PRESEndpointGroup> out(dstMax);
    std::vector<char> space(capacity);
    PRESSequenceEndpointGroup dst = {dstMax, 0, out.data(), capacity, 0, space.data()};
    if (PRESSequenceEndpointGroup_copy(&dst, &src)) {
        if (PRESSequenceEndpointGroup_compare(&dst, &src) != 0) std::abort();
    } else if (dst.length != 0) {
        std::abort();
    }
}

void locators(Input &in)
{
    PRESLocatorQosPolicy src = {}, dst = {};
    src.count = static_cast<int32_t>(in.word(0));
    std::vector<char> bytes = in.rest();
    if (!bytes.empty()) {
        std::memcpy(src.locators, bytes.data(),
                    bytes.size() < sizeof src.locators ? bytes.size() : sizeof src.locators);
    }
    const int ok = PRESLocatorQosPolicy_copy(&dst, &src);
    if (ok != (src.count >= 0 && src.count <= PRES_LOCATOR_LIST_MAX)) std::abort();
    PRESLocatorQosPolicy_compare(&dst, &src);
    PRESLocatorQosPolicy_compare(&src, &src);
}

void channels(Input &in)
{
    const uint32_t count = in.word(6), dstMax = in.word(6), capacity = in.word(64);
    std::vector<char> bytes = in.rest();
    std::vector<PRESLocatorFilterChannel> from(count);
    size_t at = 0;
    for (PRESLocatorFilterChannel &c : from) {
        const uint32_t length = at < bytes.size() ? static_cast<uint8_t>(bytes[at]) % 16 : 0;
        const uint32_t available = static_cast<uint32_t>(bytes.size() - (at < bytes.size() ? at : bytes.size()));
        c.filterExpression.length = length < available ? length : available;
        c.filterExpression.maximum = c.filterExpression.length;
        c.filterExpression.octets = reinterpret_cast<uint8_t *>(bytes.data()) + (at < bytes.size() ? at : 0);
        at += c.filterExpression.length + 1;
        c.locators.count = static_cast<int32_t>(length) - 2;
    }
    PRESLocatorFilterQosProperty src = {};
    src.maximum = count;
    src.length = count;
    src.channels = from.data();
    std::vector<PRESLocatorFilterChannel> to(dstMax);
    std::vector<char> space(capacity);
    PRESLocatorFilterQosProperty dst = {};
    dst.maximum = dstMax;
    dst.channels = to.data();
    dst.expressionCapacity = capacity;
    dst.expressionSpace = space.data();
    if (PRESLocatorFilterQosProperty_copy(&dst, &src) && count > 0) {
        if (PRESLocatorFilterQosProperty_compare(&dst, &src) != 0) std::abort();
    }
    if (dst.expressionUsed > capacity || dst.length > dstMax) std::abort();
}

void strings(Input &in)
{
    PRESSequenceString s = {};
    s.totalLength = static_cast<int32_t>(in.word(0));
    std::vector<char> bytes = in.rest();
    s.bufferSize = static_cast<uint32_t>(bytes.size());
    s.buffer = bytes.empty() ? nullptr : bytes.data();
    const int count = PRESSequenceString_getStringCount(&s);
    if (count > static_cast<int>(bytes.size())) std::abort();
}

void filterProperty(Input &in)
{
    PRESContentFilterProperty src = {};
    src.totalLength = in.word(0);
    src.parameterCount = static_cast<int32_t>(in.word(4));
    std::vector<char> bytes = in.rest();
    bytes.push_back('\0');
    char *pieces[5] = {};
    size_t at = 0;
    for (char *&p : pieces) {
        p = bytes.data() + (at < bytes.size() ? at : bytes.size() - 1);
        at += std::strlen(p) + 1;
    }
    src.contentFilterTopicName = pieces[0];
    src.relatedTopicName = pieces[1];
    src.filterClassName = pieces[2];
    src.filterExpression = pieces[3];
    /* The parameters are the rest of the input, whatever the total says. */
    const size_t parameterStart = pieces[4] - bytes.data();
    std::vector<char> parameters(bytes.begin() + static_cast<long>(parameterStart), bytes.end());
    src.parameters = parameters.data();
    /* A total that claims more parameter octets than exist would read past
     * them: the source's own total is the caller's contract, so keep it
     * within what the input holds. */
    const size_t strings = parameterStart;
    if (src.totalLength > strings + parameters.size()) {
        src.totalLength = static_cast<uint32_t>(strings + parameters.size());
    }
    PRESContentFilterProperty dst = {};
    PRESContentFilterProperty_copy(&dst, &src);
    PRESContentFilterProperty_finalize(&dst);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    Input in = {data + 1, size - 1};
    switch (data[0] % 7) {
    case 0: octets(in); break;
    case 1: properties(in); break;
    case 2: groups(in); break;
    case 3: locators(in); break;
    case 4: channels(in); break;
    case 5: strings(in); break;
    default: filterProperty(in); break;
    }
    return 0;
}

/* VEXA_Transport address lists: comma-separated addresses and ranges
 * "[first,last]", as the multicast-mapping settings write them. Elements
 * are walked as spans of the caller's text: nothing is allocated and every
 * span is bounded before it is copied into a local buffer.
 *
 * Rules:
 * 1. Blanks around every element are trimmed; a list empty after trimming
 *    counts 0.
 * 2. An element starting with '[' opens a range: the first address follows
 *    the bracket and the next element, which must end with ']', gives the
 *    last. Both ends must be of one family.
 * 3. IPv4 ranges count last - first + 1; a reversed IPv4 range is refused
 *    like a reversed IPv6 range (it would otherwise count about 2^32).
 * 4. IPv6 ranges split at the last ':'; prefixes must be equal texts and
 *    the first group strictly below the last. */
#include "transport/Transport.h"

#include "transport/TransportLog.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int SUBMODULE = VEXA_TRANSPORT_SUBMODULE_MASK_COMMON;
constexpr uint32_t COUNT_REFUSED = 0xFFFFFFFFu;
/* Longest element text handled; longer ones are no address. */
constexpr size_t ELEMENT_MAX = VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE - 1;

struct Span {
    const char *start;
    size_t length;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Span trim(Span s)
{
    while (s.length > 0 && isBlank(s.start[0])) {
        ++s.start;
        --s.length;
    }
    while (s.length > 0 && isBlank(s.start[s.length - 1])) --s.length;
    return s;
}

/* Walks the elements of a list. */
struct ElementWalker {
    const char *next; /* start of the next element, NULL at the end */

    explicit ElementWalker(const char *text) : next(text) {}

    bool get(Span *out)
    {
        if (next == nullptr) return false;
        const char *comma = std::strchr(next, ',');
        const size_t length =
            comma != nullptr ? static_cast<size_t>(comma - next) : std::strlen(next);
        *out = trim(Span{next, length});
        next = comma != nullptr ? comma + 1 : nullptr;
        return true;
    }
};

/* Copies s into buffer (ELEMENT_MAX + 1 octets). Returns: false when it is
 * too long to be an address. */
bool copySpan(Span s, char *buffer)
{
    if (s.length > ELEMENT_MAX) return false;
    std::memcpy(buffer, s.start, s.length);
    buffer[s.length] = '\0';
    return true;
}

bool parseV4(const char *text, uint32_t *value)
{
    uint8_t octets[4];
    if (inet_pton(AF_INET, text, octets) != 1) return false;
    *value = (static_cast<uint32_t>(octets[0]) << 24) |
             (static_cast<uint32_t>(octets[1]) << 16) |
             (static_cast<uint32_t>(octets[2]) << 8) | octets[3];
    return true;
}

bool parseV6(const char *text)
{
    uint8_t octets[16];
    return inet_pton(AF_INET6, text, octets) == 1;
}

bool isAddress(Span s)
{
    char text[ELEMENT_MAX + 1];
    if (!copySpan(s, text)) return false;
    uint32_t v4;
    return parseV4(text, &v4) || parseV6(text);
}

/* Reads at most four hexadecimal digits. */
uint32_t readGroup(const char *group)
{
    uint32_t value = 0;
    for (int i = 0; i < 4 && group[i] != '\0'; ++i) {
        const char c = group[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            break;
        }
        value = value * 16 + digit;
    }
    return value;
}

enum class RangeResult { Ok, Refused, WrongFamily };

/* Sizes the range of two element texts (see VEXA_Transport_get_range_size). */
RangeResult sizeRange(const char *first, const char *last, int32_t offset, uint32_t wanted,
                      char *buffer, uint64_t *count)
{
    uint32_t firstV4, lastV4;
    if (parseV4(first, &firstV4) && parseV4(last, &lastV4)) {
        if (lastV4 < firstV4) return RangeResult::Refused;
        /* In 64 bits: the whole IPv4 space has 2^32 addresses. */
        *count = static_cast<uint64_t>(lastV4 - firstV4) + 1;
        const uint64_t begin = static_cast<uint32_t>(offset);
        if (buffer != nullptr && wanted >= begin &&
            static_cast<uint64_t>(wanted) < begin + (lastV4 - firstV4) + 1) {
            const uint32_t v = firstV4 + (wanted - static_cast<uint32_t>(offset));
            std::snprintf(buffer, VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE,
                          "%d.%d.%d.%d", static_cast<int>(v >> 24),
                          static_cast<int>((v >> 16) & 0xFF),
                          static_cast<int>((v >> 8) & 0xFF),
                          static_cast<int>(v & 0xFF));
        }
        return RangeResult::Ok;
    }
    if (parseV6(first) && parseV6(last)) {
        const char *firstColon = std::strrchr(first, ':');
        const char *lastColon = std::strrchr(last, ':');
        const size_t prefixLength = static_cast<size_t>(firstColon - first) + 1;
        if (prefixLength != static_cast<size_t>(lastColon - last) + 1 ||
            std::strncmp(first, last, prefixLength) != 0) {
            return RangeResult::Refused;
        }
        const uint32_t low = readGroup(firstColon + 1);
        const uint32_t high = readGroup(lastColon + 1);
        if (low >= high) return RangeResult::Refused;
        *count = high - low + 1;
        const uint64_t begin = static_cast<uint32_t>(offset);
        if (buffer != nullptr && wanted >= begin &&
            static_cast<uint64_t>(wanted) < begin + *count) {
            std::snprintf(buffer, VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE,
                          "%.*s%04x", static_cast<int>(prefixLength), first,
                          static_cast<unsigned>(low + (wanted - begin)));
        }
        return RangeResult::Ok;
    }
    return RangeResult::WrongFamily;
}

/* Sizes a range as VEXA_Transport_get_range_size does, with its count in
 * 64 bits (*count is left as it was on a refusal). Returns: 1, or 0. */
int rangeSize(const char *first, const char *last, int32_t offset, uint32_t wanted, char *buffer,
              uint64_t *count)
{
    const RangeResult result = sizeRange(first, last, offset, wanted, buffer, count);
    if (result == RangeResult::WrongFamily) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                                    "the strings must be in the ipv4 or ipv6 format");
    }
    return result == RangeResult::Ok ? 1 : 0;
}

enum class WalkStep { Single, Range, RangeFailed, MissingBracket };

/* Reads the next element (a single address or a whole range) of walker.
 * Returns: false at the end of the list. */
bool nextElement(ElementWalker *walker, WalkStep *step, Span *single,
                 char *first, char *last)
{
    Span element;
    if (!walker->get(&element)) return false;
    if (element.length == 0 || element.start[0] != '[') {
        *single = element;
        *step = WalkStep::Single;
        return true;
    }
    Span closing;
    if (!walker->get(&closing) || closing.length == 0 ||
        closing.start[closing.length - 1] != ']') {
        *step = WalkStep::MissingBracket;
        return true;
    }
    if (!copySpan(Span{element.start + 1, element.length - 1}, first) ||
        !copySpan(Span{closing.start, closing.length - 1}, last)) {
        *step = WalkStep::RangeFailed;
        return true;
    }
    /* Blanks inside the brackets are trimmed like those around elements. */
    Span f = trim(Span{first, std::strlen(first)});
    std::memmove(first, f.start, f.length);
    first[f.length] = '\0';
    Span l = trim(Span{last, std::strlen(last)});
    std::memmove(last, l.start, l.length);
    last[l.length] = '\0';
    *step = WalkStep::Range;
    return true;
}

}  // namespace

int VEXA_Transport_get_range_size(const char *first, const char *last,
                                  int32_t offset, uint32_t wanted,
                                  char *buffer, uint32_t *count)
{
    *count = COUNT_REFUSED;
    if (first == nullptr || last == nullptr) return 0;
    uint64_t size = 0;
    if (!rangeSize(first, last, offset, wanted, buffer, &size)) return 0;
    if (size > UINT32_MAX) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                                    "more than 4294967295 addresses");
        return 0;
    }
    *count = static_cast<uint32_t>(size);
    return 1;
}

int VEXA_Transport_get_number_of_addresses_in_string(const char *text,
                                                     int32_t *count)
{
    *count = -1;
    if (text == nullptr) return 0;
    if (trim(Span{text, std::strlen(text)}).length == 0) {
        *count = 0;
        return 1;
    }
    ElementWalker walker(text);
    WalkStep step;
    Span single;
    char first[ELEMENT_MAX + 1];
    char last[ELEMENT_MAX + 1];
    /* Summed in 64 bits: ranges of up to 2^32 addresses each would wrap a
     * 32-bit total back into a small, wrong count. */
    uint64_t total = 0;
    while (nextElement(&walker, &step, &single, first, last)) {
        uint64_t rangeCount = 0;
        switch (step) {
        case WalkStep::Single:
            if (!isAddress(single)) {
                VEXA_TransportLog_exception(
                    SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                    "the addresses must be in the ipv4 or ipv6 format");
                return 0;
            }
            ++total;
            break;
        case WalkStep::MissingBracket:
            VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                                        "expected ]");
            return 0;
        case WalkStep::Range:
            if (rangeSize(first, last, 0, 0, nullptr, &rangeCount)) {
                total += rangeCount;
                break;
            }
            /* fall through */
        case WalkStep::RangeFailed:
            VEXA_TransportLog_exception(
                SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                "The addresses must be in the ipv4 or ipv6 format");
            return 0;
        }
        if (total > static_cast<uint64_t>(INT32_MAX)) {
            VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                                        "more than 2147483647 addresses");
            return 0;
        }
    }
    *count = static_cast<int32_t>(total);
    return 1;
}

int VEXA_Transport_get_address(const char *text, uint32_t index, char *buffer)
{
    if (text == nullptr || buffer == nullptr) return 0;
    if (trim(Span{text, std::strlen(text)}).length == 0) return 0;
    ElementWalker walker(text);
    WalkStep step;
    Span single;
    char first[ELEMENT_MAX + 1];
    char last[ELEMENT_MAX + 1];
    uint64_t seen = 0;
    while (nextElement(&walker, &step, &single, first, last)) {
        uint64_t rangeCount = 0;
        switch (step) {
        case WalkStep::Single:
            if (seen == index) return copySpan(single, buffer) ? 1 : 0;
            ++seen;
            break;
        case WalkStep::MissingBracket:
            VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                                        "expected ]");
            return 0;
        case WalkStep::Range:
            if (rangeSize(first, last, static_cast<int32_t>(seen), index, buffer, &rangeCount)) {
                seen += rangeCount;
                if (seen > index) return 1;
                break;
            }
            /* fall through */
        case WalkStep::RangeFailed:
            VEXA_TransportLog_exception(
                SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                "The addresses must be in the ipv4 or ipv6 format");
            return 0;
        }
    }
    return 0;
}

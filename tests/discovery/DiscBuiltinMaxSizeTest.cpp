/* Property test of the maximum sizes: values drawn at random within the
 * receiver's limits, written from every alignment, never take more than
 * the maximum size of their codec. The seed is printed on failure. */
#include "discovery/DiscBuiltin.h"

#include "discovery/DiscTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Both ends of the length range can be drawn, so the empty text turns up too. Only the letters a
// to z are used: the partition case joins names with commas and the content filter case splits at
// NULs, and a text holding either octet would break their counts.
std::string randomText(std::mt19937 &rng, size_t maxLength)
{
    std::uniform_int_distribution<size_t> length(0, maxLength);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string s(length(rng), 'x');
    for (char &c : s) c = static_cast<char>(letter(rng));
    return s;
}

/* One codec: draws a value within limits it also draws, writes it from
 * alignment a into s, and returns the maximum size for those limits. */
struct SizeCase {
    const char *name;
    // The stream must already stand at alignment a, since the maximum is worked out from a. The
    // generator is the caller's own, so each draw made here shifts the values of all later rounds.
    std::function<unsigned(std::mt19937 &, unsigned a, JIXCdrStream *s)> writeAndBound;
};

std::vector<SizeCase> sizeCases()
{
    std::vector<SizeCase> c;
    c.push_back({"property list", [](std::mt19937 &rng, unsigned a, JIXCdrStream *s) {
        const uint32_t maxCount = rng() % 8;
        const uint32_t capacity = rng() % 200;
        std::vector<std::string> texts;
        std::vector<PRESProperty> entries;
        uint32_t used = 0;
        // The entries keep pointers into these strings. Growth of the vector would move the
        // strings, and with them the characters of short ones, so room for both texts of each
        // entry is set aside first.
        texts.reserve(2 * maxCount);
        for (uint32_t i = 0; i < maxCount; ++i) {
            std::string n = randomText(rng, 20);
            std::string v = randomText(rng, 20);
            // A pair costs its two texts and their two NULs: 20 and 20 characters take 42. With a
            // capacity of 50 a second such pair ends the list early, so it may hold fewer than
            // maxCount entries, or none.
            if (used + n.size() + v.size() + 2 > capacity) break;
            used += static_cast<uint32_t>(n.size() + v.size() + 2);
            texts.push_back(n);
            texts.push_back(v);
            entries.push_back({&texts[texts.size() - 2][0], &texts.back()[0],
                               static_cast<int32_t>(rng() % 2)});
        }
        PRESPropertyQosPolicy list = {maxCount, static_cast<uint32_t>(entries.size()),
                                      entries.data(), capacity, used, nullptr};
        // This writer takes the maximum as an argument, so it is worked out before the write; the
        // other cases ask for it afterwards.
        const unsigned max = DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(a, maxCount, capacity);
        EXPECT_TRUE(DISCBuiltin_serializePropertyQosPolicy(s, &list, max));
        return max;
    }});
    c.push_back({"partition", [](std::mt19937 &rng, unsigned a, JIXCdrStream *s) {
        /* The total counts each name's terminator, as the receiver's
         * buffer does. */
        const uint32_t maxCount = 1 + rng() % 6;
        // Adding maxCount leaves at least one octet for each name, enough for the terminators if
        // all the names are empty.
        const uint32_t total = rng() % 100 + maxCount;
        std::string joined;
        uint32_t used = 0;
        for (uint32_t i = 0; i < maxCount; ++i) {
            std::string n = randomText(rng, 12);
            if (used + n.size() + 1 > total) break;
            used += static_cast<uint32_t>(n.size() + 1);
            // The test on i covers an empty first name, where joined is still empty but the
            // separator is due: "" then "ab" must give ",ab". The names' total then equals the
            // joined length plus its NUL, here 1 + 3 = 4.
            if (!joined.empty() || i > 0) joined += ',';
            joined += n;
        }
        // The pointer depends on used, not on joined: one empty name has used 1 and passes a
        // pointer to an empty text, while no name at all passes NULL.
        PRESPartitionQosPolicy p = {static_cast<uint32_t>(joined.size() + 1),
                                    static_cast<uint32_t>(joined.size()),
                                    used > 0 ? &joined[0] : nullptr};
        EXPECT_TRUE(DISCBuiltin_serializePartitionQosPolicy(nullptr, &p, s));
        return DISCBuiltin_getPartitionQosPolicyMaxSizeSerialized(a, maxCount, total);
    }});
    c.push_back({"user data", [](std::mt19937 &rng, unsigned a, JIXCdrStream *s) {
        const uint32_t largest = rng() % 64;
        // The remainder by largest + 1 lets the count reach the limit itself. A limit of 0 gives
        // an empty sequence without a draw.
        std::vector<uint8_t> octets(largest ? rng() % (largest + 1) : 0, 7);
        PRESSequenceOctet v = {largest, static_cast<uint32_t>(octets.size()), octets.data()};
        EXPECT_TRUE(DISCBuiltin_serializeUserDataQosPolicy(nullptr, &v, s));
        return DISCBuiltin_getUserDataQosPolicyMaxSizeSerialized(a, largest);
    }});
    c.push_back({"transport info", [](std::mt19937 &rng, unsigned a, JIXCdrStream *s) {
        const uint32_t largest = rng() % 8;
        std::vector<PRESTransportInfo> infos(largest ? rng() % (largest + 1) : 0, {1, 2});
        PRESTransportInfoSeq v = {largest, static_cast<uint32_t>(infos.size()), infos.data()};
        EXPECT_TRUE(DISCBuiltin_serializeTransportInfoSeq(nullptr, &v, s));
        return DISCBuiltin_getTransportInfoSeqMaxSizeSerialized(a, largest);
    }});
    c.push_back({"entity name and role name", [](std::mt19937 &rng, unsigned a, JIXCdrStream *s) {
        std::string n = randomText(rng, 255);
        std::string r = randomText(rng, 255);
        PRESEntityNameQosPolicy v = {&n[0], &r[0]};
        /* Each parameter takes a 4-octet header before its value. */
        JIXCdrStream_align(s, 4);
        // The position is moved by hand, without a bounds check; the test's 8192 octets leave
        // ample room for two headers and two texts of 255 characters.
        s->position += 4;
        EXPECT_TRUE(DISCBuiltin_serializeEntityNameQosPolicyName(nullptr, &v, s));
        JIXCdrStream_align(s, 4);
        s->position += 4;
        EXPECT_TRUE(DISCBuiltin_serializeEntityNameQosPolicyRole(nullptr, &v, s));
        // One maximum covers both parameters, so it is compared with everything written above: two
        // headers, two texts and the padding between them.
        return DISCBuiltin_getEntityNameQosPolicyMaxSizeSerialized(a);
    }});
    c.push_back({"locator filter", [](std::mt19937 &rng, unsigned a, JIXCdrStream *s) {
        /* Filter names up to the 255 characters a writer's settings
         * take. */
        const uint32_t largestCount = 1 + rng() % 3;
        const uint32_t largestExpression = rng() % 40;
        std::vector<std::string> expressions;
        std::vector<PRESLocatorFilterChannel> channels(rng() % (largestCount + 1));
        // As with the property list, the channels point into these strings, so the vector must not
        // grow past its reserved room while they are filled in.
        expressions.reserve(channels.size());
        for (auto &ch : channels) {
            std::memset(&ch, 0, sizeof ch);
            ch.locators.count = static_cast<int32_t>(rng() % 17);
            // The largest expression counts its NUL, so a limit of 40 draws at most 39 characters
            // and the length set below is at most 40.
            expressions.push_back(randomText(rng, largestExpression ? largestExpression - 1 : 0));
            ch.filterExpression.octets = reinterpret_cast<uint8_t *>(&expressions.back()[0]);
            ch.filterExpression.length = static_cast<uint32_t>(expressions.back().size() + 1);
        }
        PRESLocatorFilterQosProperty v = {};
        v.length = static_cast<uint32_t>(channels.size());
        v.channels = channels.data();
        const std::string name = randomText(rng, 255);
        // The copy takes the NUL along, so a name of 255 characters fills 256 octets of
        // filterName.
        std::memcpy(v.filterName, name.c_str(), name.size() + 1);
        EXPECT_TRUE(DISCBuiltin_serializeLocatorFilterQosProperty(nullptr, &v, s));
        return DISCBuiltin_getLocatorFilterQosPropertyMaxSizeSerialized(a, largestCount,
                                                                        largestExpression);
    }});
    c.push_back({"content filter", [](std::mt19937 &rng, unsigned a, JIXCdrStream *s) {
        // The same number serves as the writer's budget, passed as its first argument, and as the
        // limit the maximum is computed for.
        const int32_t largest = static_cast<int32_t>(rng() % 200);
        std::string text;
        // The four texts share one string, each ended by its own NUL. Pointers are taken once it
        // has stopped growing, because an append may move its characters.
        for (int k = 0; k < 4; ++k) text += randomText(rng, 40) + '\0';
        std::vector<size_t> at;
        // Records where each text starts: for "ab", "c" and so on the first NUL is at 2, so the
        // second text starts at 3 and the third at 5.
        for (size_t i = 0, k = 0; k < 4; ++k) {
            at.push_back(i);
            i = text.find('\0', i) + 1;
        }
        PRESContentFilterProperty p = {};
        p.contentFilterTopicName = &text[at[0]];
        p.relatedTopicName = &text[at[1]];
        p.filterClassName = &text[at[2]];
        p.filterExpression = &text[at[3]];
        /* A value past its budget is refused (what it wrote is dropped);
         * one written stays within. */
        char *const start = s->position;
        // Four texts of up to 40 characters can pass a budget of at most 199, or even of 0, so a
        // refusal is an expected outcome here and not a failure. Going back to start makes the
        // octets counted by the test 0.
        if (!DISCBuiltin_serializeContentFilterProperty(const_cast<int32_t *>(&largest), &p, s)) {
            s->position = start;
        }
        return DISCBuiltin_getContentFilterPropertyMaxSizeSerialized(a, static_cast<uint32_t>(largest));
    }});
    return c;
}

TEST(DiscBuiltinMaxSize, RandomValuesWithinTheirLimitsStayWithinTheMaximum)
{
    // A new seed is taken on each run. To repeat a failure, put the printed seed here.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // One generator runs through all cases and rounds, so a seed gives the same values only while
    // the cases keep their order and their draws.
    std::mt19937 rng(seed);
    for (const SizeCase &c : sizeCases()) {
        for (int round = 0; round < 200; ++round) {
            const unsigned a = rng() % 4;
            const int le = static_cast<int>(rng() % 2);
            TestStream out(8192, le, static_cast<int>(a));
            const unsigned max = c.writeAndBound(rng, a, &out.s);
            // The offset counts the a octets in front of the value, which the maximum leaves out.
            // The assertion ends the test at the first value that is too long.
            ASSERT_LE(static_cast<unsigned>(out.offset()) - a, max)
                << c.name << " at " << a << ", round " << round;
        }
    }
}

/* The locator filters a writer announces at their largest: the longest
 * filter name the writer's settings take (255 characters), each filter
 * with 16 locators and an expression of the largest length, from every
 * alignment and in both byte orders, stay within the codec's maximum. */
TEST(DiscBuiltinMaxSize, LocatorFiltersWithTheLongestNameStayWithinTheMaximum)
{
    struct Row {
        uint32_t filters;
        uint32_t expressionLength; /* the largest, its NUL included */
        size_t nameLength;
    };
    const Row rows[] = {{1, 1, 255}, {1, 40, 255}, {2, 40, 255}, {3, 200, 255}, {1, 40, 84}};
    for (const Row &row : rows) {
        std::vector<PRESLocatorFilterChannel> channels(row.filters);
        // One character fewer than the row's length, which counts the NUL: the first row, with
        // length 1, has an empty expression. All the filters point at this one string, which
        // outlives the writes.
        const std::string expression(row.expressionLength - 1, 'e');
        for (PRESLocatorFilterChannel &ch : channels) {
            std::memset(&ch, 0, sizeof ch);
            ch.locators.count = PRES_LOCATOR_LIST_MAX;
            ch.filterExpression.octets =
                reinterpret_cast<uint8_t *>(const_cast<char *>(expression.c_str()));
            ch.filterExpression.length = row.expressionLength;
        }
        PRESLocatorFilterQosProperty v = {};
        v.length = row.filters;
        v.channels = channels.data();
        std::memset(v.filterName, 'n', row.nameLength);
        // A name of 255 characters fills indexes 0 to 254, so its NUL lands at 255.
        v.filterName[row.nameLength] = 0;
        for (unsigned a = 0; a < 4; ++a) {
            for (int le = 0; le < 2; ++le) {
                TestStream out(8192, le, static_cast<int>(a));
                ASSERT_TRUE(DISCBuiltin_serializeLocatorFilterQosProperty(nullptr, &v, &out.s));
                // The limits passed are exactly the row's own count and length, so the value sits
                // at the edge of what the maximum has to cover.
                EXPECT_LE(static_cast<unsigned>(out.offset()) - a,
                          DISCBuiltin_getLocatorFilterQosPropertyMaxSizeSerialized(
                              a, row.filters, row.expressionLength))
                    << row.filters << " filters, expressions of " << row.expressionLength
                    << ", a name of " << row.nameLength << ", from " << a;
            }
        }
    }
}

}  // namespace

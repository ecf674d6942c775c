/* The presentation value types: GUID octet order, the boolean and integer
 * readers, the plug-in prefix mapping and attribute lists, the bounded list
 * copies, content filter properties, encapsulation entries, the log masks
 * and the per-worker statistics. */
#include "presentation/PresentationTypes.h"

#include "presentation/PresentationLog.h"
#include "presentation/PresentationWorkerStat.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include "platform/Heap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

/* A property list over its own storage. */
struct Properties {
    std::vector<PRESProperty> entries;
    std::vector<char> space;
    PRESSequenceProperty list = {};

    Properties(uint32_t maximum, uint32_t capacity) : entries(maximum), space(capacity)
    {
        list.maximum = maximum;
        list.entries = entries.data();
        list.stringCapacity = capacity;
        list.stringSpace = space.data();
    }
    explicit Properties(std::initializer_list<std::pair<const char *, const char *>> init)
        : Properties(static_cast<uint32_t>(init.size()), 4096)
    {
        for (const auto &p : init) add(p.first, p.second);
    }
    void add(const char *name, const char *value, int propagate = 0)
    {
        PRESProperty &e = entries.at(list.length++);
        e.name = place(name);
        e.value = place(value);
        e.propagate = propagate;
    }
    char *place(const char *text)
    {
        const size_t n = std::strlen(text) + 1;
        char *to = space.data() + list.stringUsed;
        EXPECT_LE(list.stringUsed + n, space.size());
        std::memcpy(to, text, n);
        list.stringUsed += static_cast<uint32_t>(n);
        return to;
    }
};

TEST(PRESOctetGuidTest, WordsAreBigEndianAndOrderIsUnsigned)
{
    const MIGRtpsGuid mig = {0x01020304, 0x05060708, 0x090a0b0c, 0x0d0e0fc1};
    PRESOctetGuid g;
    PRESOctetGuid_from_mig_guid(&g, &mig);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(i + 1, g.value[i]) << i;
    EXPECT_EQ(0xc1, g.value[15]);
    MIGRtpsGuid back = {};
    PRESOctetGuid_to_mig_guid(&g, &back);
    EXPECT_EQ(0, std::memcmp(&mig, &back, sizeof mig));

    PRESOctetGuid high = g, zero;
    high.value[0] = 0x80; /* an octet above 0x7f orders after, not before */
    EXPECT_GT(PRESOctetGuid_compare(&high, &g), 0);
    EXPECT_LT(PRESOctetGuid_compare(&g, &high), 0);
    PRESOctetGuid_setZero(&zero);
    EXPECT_TRUE(PRESOctetGuid_isZero(&zero));
    EXPECT_FALSE(PRESOctetGuid_isZero(&g));
    PRESOctetGuid_copy(&zero, &g);
    EXPECT_EQ(0, PRESOctetGuid_compare(&zero, &g));
}

TEST(PRESSequencePropertyTest, BooleanTexts)
{
    struct Case {
        const char *text;
        int result; /* getBoolean's result */
        int value;  /* *out when result 1 */
        int isTrue; /* isPropertyValueTrue */
    };
    const Case cases[] = {
        {"true", 1, 1, 1}, {"TRUE", 1, 1, 1}, {"Yes", 1, 1, 1},   {"1", 1, 1, 1},
        {"false", 1, 0, 0}, {"No", 1, 0, 0},  {"0", 1, 0, 0},     {"01", 0, 0, 0},
        {"true ", 0, 0, 0}, {"", 0, 0, 0},    {" yes", 0, 0, 0},  {"2", 0, 0, 0},
    };
    for (const Case &c : cases) {
        Properties p{{"flag", c.text}};
        int out = 77;
        EXPECT_EQ(c.result, PRESSequenceProperty_getBoolean(&p.list, &out, "flag")) << c.text;
        EXPECT_EQ(c.result ? c.value : 77, out) << c.text;
        EXPECT_EQ(c.isTrue, PRESProperty_isPropertyValueTrue(c.text)) << c.text;
    }
    Properties p{{"flag", "yes"}};
    int out = 77;
    EXPECT_FALSE(PRESSequenceProperty_getBoolean(&p.list, &out, "missing"));
    EXPECT_EQ(77, out);
}

TEST(PRESSequencePropertyTest, IntegerTexts)
{
    struct Case {
        const char *text;
        int result;
        int value;
    };
    const Case cases[] = {
        {"0x10", 1, 16},           {"010", 1, 8},          {"42", 1, 42},
        {"-7", 1, -7},             {"  +12abc", 1, 12},    {"0", 1, 0},
        {"0x", 1, 0},              {"abc", 0, 0},          {"", 0, 0},
        {"-", 0, 0},               {"2147483647", 1, INT_MAX}, {"-2147483648", 1, INT_MIN},
        {"2147483648", 0, 0},      {"-2147483649", 0, 0},  {"0xffffffff", 0, 0},
        {"99999999999999999999", 0, 0}, {"0x7fffffff", 1, INT_MAX}, {"017777777777", 1, INT_MAX},
    };
    for (const Case &c : cases) {
        Properties p{{"n", c.text}};
        int out = 77;
        EXPECT_EQ(c.result, PRESSequenceProperty_getInt(&p.list, &out, "n")) << c.text;
        EXPECT_EQ(c.result ? c.value : 77, out) << c.text;
    }
}

TEST(PRESSequencePropertyTest, SecondListIsReadFirst)
{
    Properties first{{"a", "1"}, {"b", "first"}, {"n", "3"}};
    Properties second{{"b", "second"}, {"n", "0x20"}};
    EXPECT_STREQ("second", PRESSequenceProperty_getValue2(&first.list, &second.list, "b"));
    EXPECT_STREQ("1", PRESSequenceProperty_getValue2(&first.list, &second.list, "a"));
    EXPECT_STREQ("first", PRESSequenceProperty_getValue2(&first.list, nullptr, "b"));
    EXPECT_EQ(nullptr, PRESSequenceProperty_getValue2(&first.list, &second.list, "z"));
    int n = 0;
    EXPECT_TRUE(PRESSequenceProperty_getInt2(&first.list, &second.list, &n, "n"));
    EXPECT_EQ(32, n);
    int b = 0;
    EXPECT_TRUE(PRESSequenceProperty_getBoolean2(&first.list, &second.list, &b, "a"));
    EXPECT_EQ(1, b);
}

TEST(PRESSequencePropertyTest, PluginPrefixMapping)
{
    const char *odbc = "dds.data_writer.history.odbc_plugin.builtin";
    struct Case {
        const char *prefix;
        const char *name;
        const char *mapped; /* NULL: does not map */
    };
    const Case cases[] = {
        {"", "any.name", "any.name"},
        {odbc, "dds.data_writer.history.odbc_plugin.builtin.sample_cache_init_size",
         "sample_cache_init_size"},
        {odbc, "dds.data_writer.history.odbc_plugin.sample_cache_init_size",
         "sample_cache_init_size"},
        {odbc, "dds.data_writer.history.other", nullptr},
        {odbc, "dds.data_writer.history.odbc_plugin.builtin", nullptr}, /* no separator */
        {odbc, "dds.data_writer.history.odbc_plugin", nullptr},         /* no separator */
        {"plain", "plain.x", "x"},
        {"plain", "other", "other"},   /* rule 3: a prefix without a dot */
        {".lead", "something", "something"}, /* a dot at index 0 does not count */
    };
    for (const Case &c : cases) {
        const char *m = PRESProperty_mapPluginName(c.prefix, c.name);
        if (c.mapped == nullptr) {
            EXPECT_EQ(nullptr, m) << c.prefix << " / " << c.name;
        } else {
            ASSERT_NE(nullptr, m) << c.prefix << " / " << c.name;
            EXPECT_STREQ(c.mapped, m) << c.prefix << " / " << c.name;
        }
    }
    /* A name under the prefix that maps to another attribute does not fall
     * through to the shorter rule. */
    Properties p{{"a.b.c.x", "under-prefix"}, {"a.b.y", "under-parent"}};
    EXPECT_STREQ("under-parent", PRESSequenceProperty_getPluginValue(&p.list, "a.b.c", "y"));
    EXPECT_STREQ("under-prefix", PRESSequenceProperty_getPluginValue(&p.list, "a.b.c", "x"));
    EXPECT_EQ(nullptr, PRESSequenceProperty_getPluginValue(&p.list, "a.b.c", "c.x"));
}

TEST(PRESSequencePropertyTest, AttributeListPointsIntoStringsAndWriterWins)
{
    const char *prefix = "dds.data_writer.history.odbc_plugin.builtin";
    Properties participant{
        {"dds.data_writer.history.odbc_plugin.sample_cache_init_size", "10"},
        {"dds.data_writer.history.odbc_plugin.builtin.dsn", "db"},
        {"unrelated.x", "u"}};
    Properties writer{{"dds.data_writer.history.odbc_plugin.builtin.sample_cache_init_size", "99"},
                      {"dds.data_writer.history.odbc_plugin.builtin.new", "n"}};
    VEXA_WriterHistory_AttributeSeq attributes = {};
    ASSERT_TRUE(PRESSequenceProperty_to_writerHistoryAttributeSeq(&attributes, &participant.list,
                                                                  &writer.list, prefix));
    EXPECT_EQ(5u, attributes.capacity);
    ASSERT_EQ(3u, attributes.length);
    EXPECT_STREQ("99", VEXA_WriterHistory_AttributeSeq_get_attribute_value(
                           &attributes, "sample_cache_init_size"));
    EXPECT_STREQ("db", VEXA_WriterHistory_AttributeSeq_get_attribute_value(&attributes, "dsn"));
    EXPECT_STREQ("n", VEXA_WriterHistory_AttributeSeq_get_attribute_value(&attributes, "new"));
    /* Nothing copied: the value is the writer's own string. */
    EXPECT_EQ(writer.entries[0].value, VEXA_WriterHistory_AttributeSeq_get_attribute_value(
                                           &attributes, "sample_cache_init_size"));
    /* A second build into the same list reuses it. */
    ASSERT_TRUE(PRESSequenceProperty_to_writerHistoryAttributeSeq(&attributes, &participant.list,
                                                                  nullptr, prefix));
    EXPECT_EQ(2u, attributes.length);
    EXPECT_STREQ("10", VEXA_WriterHistory_AttributeSeq_get_attribute_value(
                           &attributes, "sample_cache_init_size"));
    JIXOsapiHeap_freeArray(attributes.attributes);

    VEXA_WriterHistory_AttributeSeq failing = {};
    LogCapture log;
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_FALSE(PRESSequenceProperty_to_writerHistoryAttributeSeq(&failing, &participant.list,
                                                                   &writer.list, prefix));
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    EXPECT_EQ(nullptr, failing.attributes);
    EXPECT_EQ(0u, failing.capacity);
    EXPECT_TRUE(log.contains("no space on heap for structure of size"));
}

TEST(PRESPropertyQosPolicyTest, CopyAtMostMaximumKeepsCompleteEntries)
{
    Properties src{{"alpha", "1"}, {"beta", "2"}, {"gamma", "3"}};
    /* Room for the first two entries' strings only ("alpha\0" "1\0" "beta\0" "2\0"). */
    Properties small(3, 6 + 2 + 5 + 2);
    EXPECT_FALSE(PRESPropertyQosPolicy_copyAtMostMaximum(&small.list, &src.list));
    EXPECT_EQ(2u, small.list.length);
    EXPECT_EQ(15u, small.list.stringUsed);
    EXPECT_STREQ("beta", small.entries[1].name);
    EXPECT_FALSE(PRESPropertyQosPolicy_copy(&small.list, &src.list));
    EXPECT_EQ(0u, small.list.length);

    Properties two(2, 4096);
    EXPECT_TRUE(PRESPropertyQosPolicy_copyAtMostMaximum(&two.list, &src.list));
    EXPECT_EQ(2u, two.list.length);

    Properties full(3, 4096);
    ASSERT_TRUE(PRESPropertyQosPolicy_copy(&full.list, &src.list));
    EXPECT_EQ(0, PRESPropertyQosPolicy_compare(&full.list, &src.list));
    full.entries[2].propagate = 1;
    EXPECT_EQ(-1, PRESPropertyQosPolicy_compare(&full.list, &src.list));
    EXPECT_GT(PRESPropertyQosPolicy_compare(&src.list, &two.list), 0);
}

TEST(PRESListCopyTest, BoundedByTheDestination)
{
    uint8_t a[4] = {1, 2, 3, 4}, b[4] = {};
    PRESSequenceOctet from = {4, 4, a}, to = {3, 0, b};
    EXPECT_FALSE(PRESSequenceOctet_copy(&to, &from)); /* 4 octets into 3 */
    EXPECT_EQ(0u, to.length);
    to.maximum = 4;
    EXPECT_TRUE(PRESSequenceOctet_copy(&to, &from));
    EXPECT_EQ(0, PRESSequenceOctet_compare(&to, &from));
    b[3] = 0xff; /* unsigned: 0xff orders after 4 */
    EXPECT_GT(PRESSequenceOctet_compare(&to, &from), 0);

    PRESTransportInfo ti[2] = {{1, 65507}, {2, 9216}}, tj[1] = {};
    PRESTransportInfoSeq tfrom = {2, 2, ti}, tto = {1, 0, tj};
    EXPECT_FALSE(PRESTransportInfoSeq_copy(&tto, &tfrom));
    tfrom.length = 1;
    EXPECT_TRUE(PRESTransportInfoSeq_copy(&tto, &tfrom));
    EXPECT_EQ(0, PRESTransportInfoSeq_compare(&tto, &tfrom));

    char space[8];
    PRESEndpointGroup gsrc[2] = {{const_cast<char *>("role"), 2}, {const_cast<char *>("other"), 1}};
    PRESEndpointGroup gdst[2] = {};
    PRESSequenceEndpointGroup gfrom = {2, 2, gsrc, 0, 0, nullptr};
    PRESSequenceEndpointGroup gto = {1, 0, gdst, sizeof space, 0, space};
    EXPECT_FALSE(PRESSequenceEndpointGroup_copy(&gto, &gfrom)); /* two entries into one */
    gto.maximum = 2;
    EXPECT_FALSE(PRESSequenceEndpointGroup_copy(&gto, &gfrom)); /* "role\0other\0" > 8 */
    EXPECT_EQ(0u, gto.length);
    gfrom.length = 1;
    EXPECT_TRUE(PRESSequenceEndpointGroup_copy(&gto, &gfrom));
    EXPECT_EQ(0, PRESSequenceEndpointGroup_compare(&gto, &gfrom));
    EXPECT_EQ(5u, gto.stringUsed);

    PRESLocatorQosPolicy lsrc = {}, ldst = {};
    for (int32_t bad : {-1, 17}) {
        lsrc.count = bad;
        EXPECT_FALSE(PRESLocatorQosPolicy_copy(&ldst, &lsrc)) << bad;
    }
    lsrc.count = 16;
    lsrc.locators[15].port = 7;
    EXPECT_TRUE(PRESLocatorQosPolicy_copy(&ldst, &lsrc));
    EXPECT_EQ(0, PRESLocatorQosPolicy_compare(&ldst, &lsrc));
    ldst.locators[15].port = 8;
    EXPECT_GT(PRESLocatorQosPolicy_compare(&ldst, &lsrc), 0);
}

TEST(PRESLocatorFilterQosPropertyTest, ExpressionsGoIntoTheExpressionSpace)
{
    uint8_t e1[] = {'a', '>', '1'}, e2[] = {'b', '<', '2', '0'};
    PRESLocatorFilterChannel channels[2] = {};
    channels[0].locators.count = 1;
    channels[0].filterExpression = {3, 3, e1};
    channels[0].priority = 5;
    channels[1].filterExpression = {4, 4, e2};
    channels[1].priority = -1;
    PRESLocatorFilterQosProperty src = {};
    src.maximum = 2;
    src.length = 2;
    src.channels = channels;
    std::strcpy(src.filterName, "DDSSQL");

    struct Case {
        uint32_t maximum;
        uint32_t capacity;
        bool copied;
    };
    const Case cases[] = {{2, 8, true}, {2, 7, false}, {1, 64, false}, {2, 0, false}};
    for (const Case &c : cases) {
        PRESLocatorFilterChannel out[2] = {};
        char space[64] = {};
        PRESLocatorFilterQosProperty dst = {};
        dst.maximum = c.maximum;
        dst.channels = out;
        dst.expressionCapacity = c.capacity;
        dst.expressionSpace = space;
        EXPECT_EQ(c.copied, PRESLocatorFilterQosProperty_copy(&dst, &src) == 1) << c.capacity;
        EXPECT_LE(dst.expressionUsed, c.capacity);
        if (!c.copied) continue;
        EXPECT_EQ(7u, dst.expressionUsed);
        EXPECT_EQ(0, std::memcmp(space, "a>1b<20", 7));
        EXPECT_STREQ("DDSSQL", dst.filterName);
        EXPECT_EQ(4u, out[1].filterExpression.maximum);
        EXPECT_EQ(0, PRESLocatorFilterQosProperty_compare(&dst, &src));
        out[1].priority = 0;
        EXPECT_EQ(1, PRESLocatorFilterQosProperty_compare(&dst, &src));
    }
}

TEST(PRESSequenceStringTest, CountStaysInsideTheBuffer)
{
    struct Case {
        const char *bytes;
        int32_t total;
        uint32_t size;
        int count;
    };
    const Case cases[] = {
        {"a\0bc\0", 5, 5, 2}, {"a\0bc\0", 5, 8, 2}, {"", 0, 0, 0},
        {"a\0bc", 4, 4, -1},  /* unterminated last string */
        {"a\0bc\0", 9, 5, -1}, /* total beyond the buffer */
        {"a\0", -1, 2, -1},
    };
    for (const Case &c : cases) {
        std::vector<char> bytes(c.size + 1);
        std::memcpy(bytes.data(), c.bytes, c.size < 6 ? c.size : 6);
        PRESSequenceString s = {c.total, c.size, c.size ? bytes.data() : nullptr};
        EXPECT_EQ(c.count, PRESSequenceString_getStringCount(&s)) << c.total << "/" << c.size;
    }

    PRESSequenceString src = {}, dst = {};
    PRESSequenceString_initialize(&src);
    ASSERT_NE(nullptr, JIXOsapiHeap_allocateArray(&src.buffer, 6, char));
    std::memcpy(src.buffer, "x\0yz\0", 6);
    src.bufferSize = 6;
    src.totalLength = 5;
    ASSERT_TRUE(PRESSequenceString_copy(&dst, &src));
    EXPECT_EQ(2, PRESSequenceString_getStringCount(&dst));
    EXPECT_EQ(0, std::memcmp(dst.buffer, src.buffer, 6));
    PRESSequenceString_finalize(&dst);
    LogCapture log;
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_FALSE(PRESSequenceString_copy(&dst, &src));
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    EXPECT_TRUE(log.contains("no space on heap for array with 6 elements of size 1 bytes"));
    EXPECT_EQ(nullptr, dst.buffer);
    PRESSequenceString_finalize(&src);
}

TEST(PRESContentFilterPropertyTest, CopyChecksLengthsAndSweepsAllocations)
{
    char params[] = "1\0two";
    PRESContentFilterProperty src = {};
    src.contentFilterTopicName = const_cast<char *>("cft");
    src.relatedTopicName = const_cast<char *>("topic");
    src.filterClassName = const_cast<char *>("DDSSQL");
    src.filterExpression = const_cast<char *>("x > %0");
    src.parameters = params;
    src.parameterCount = 2;
    src.totalLength = 4 + 6 + 7 + 7 + 6;

    for (jixtest::AllocationFailureSweep sweep("content filter copy"); sweep.next();) {
        PRESContentFilterProperty dst = {};
        sweep.arm();
        const int ok = PRESContentFilterProperty_copy(&dst, &src);
        if (sweep.disarm()) {
            ASSERT_TRUE(ok);
            EXPECT_STREQ("x > %0", dst.filterExpression);
            EXPECT_EQ(0, std::memcmp(dst.parameters, params, 6));
            EXPECT_EQ(2, dst.parameterCount);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(nullptr, dst.contentFilterTopicName);
            EXPECT_EQ(nullptr, dst.parameters);
        }
        PRESContentFilterProperty_finalize(&dst);
    }

    struct Case {
        uint32_t total;
        bool copied;
    };
    /* Strings take 24 octets: a total below that, or one whose parameter
     * part does not end in a terminator, fails. */
    const Case cases[] = {{30, true}, {23, false}, {29, false}, {24, true}};
    for (const Case &c : cases) {
        PRESContentFilterProperty s = src, dst = {};
        s.totalLength = c.total;
        EXPECT_EQ(c.copied, PRESContentFilterProperty_copy(&dst, &s) == 1) << c.total;
        PRESContentFilterProperty_finalize(&dst);
    }
}

TEST(PRESContentFilterPropertyTest, APackedSourceIsReadOnlyInsideItsBuffer)
{
    /* "c\0t\0S\0e\0" then the parameter "p\0": 10 octets in a pool
     * buffer of exactly that size, so a read past it is caught. */
    static const char packed[] = "c\0t\0S\0e\0p";
    const uint32_t size = sizeof packed;
    struct Case {
        const char *what;
        uint32_t totalLength;
        uint32_t parametersAt;
        bool copied;
    };
    const Case cases[] = {
        {"well formed", size, 8, true},
        {"total claimed past the buffer", 2 * size, 8, false},
        {"total near 2^32", 0xfffffff0u, 8, false},
        {"parameters at the buffer's last octet", size, size - 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char *buffer = nullptr;
        ASSERT_NE(nullptr, JIXOsapiHeap_allocateArray(&buffer, size, char));
        std::memcpy(buffer, packed, size);
        PRESContentFilterProperty src = {};
        src.buffer = buffer;
        src.maximum = size;
        src.totalLength = c.totalLength;
        src.contentFilterTopicName = buffer;
        src.relatedTopicName = buffer + 2;
        src.filterClassName = buffer + 4;
        src.filterExpression = buffer + 6;
        src.parameters = buffer + c.parametersAt;
        src.parameterCount = 1;

        PRESContentFilterProperty dst = {};
        EXPECT_EQ(c.copied, PRESContentFilterProperty_copy(&dst, &src) == 1);
        if (c.copied) {
            EXPECT_STREQ("p", dst.parameters);
            EXPECT_EQ(1, dst.parameterCount);
        } else {
            EXPECT_EQ(nullptr, dst.contentFilterTopicName);
            EXPECT_EQ(nullptr, dst.parameters);
            EXPECT_EQ(0, dst.parameterCount);
        }
        PRESContentFilterProperty_finalize(&dst);
        JIXOsapiHeap_freeArray(buffer);
    }
}

TEST(PRESTransportEncapsulationTest, NinthIdOverflows)
{
    PRESTransportEncapsulationProperty entries[1];
    PRESTransportEncapsulationQosPolicy policy = {1, 0, entries};
    PRESTransportEncapsulationProperty key;
    PRESTransportEncapsulationQosPolicy_reset_property(&key);
    key.allTransports = 1;
    const uint16_t ids[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    int overflow = -1;
    ASSERT_TRUE(PRESTransportEncapsulationQosPolicy_assert_property(&policy, &key, 8, ids, 1,
                                                                    &overflow));
    EXPECT_EQ(0, overflow);
    const uint16_t again[2] = {3, 8};
    ASSERT_TRUE(PRESTransportEncapsulationQosPolicy_assert_property(&policy, &key, 2, again, 1,
                                                                    &overflow));
    EXPECT_EQ(1, overflow);
    EXPECT_EQ(1u, policy.length);
    EXPECT_EQ(8, entries[0].idCount);
    /* Another address needs a second entry, which the policy has no room for. */
    key.address[15] = 1;
    EXPECT_FALSE(PRESTransportEncapsulationQosPolicy_assert_property(&policy, &key, 1, ids, 1,
                                                                     &overflow));
}

TEST(PRESValueTest, WriterInfoSecurityFilterInfoAndView)
{
    PRESOriginalWriterInfo unknown = {{0, 0, 0, 0}, {-1, 0xffffffffu}};
    PRESOriginalWriterInfo known = {{1, 0, 0, 0}, {-1, 0xffffffffu}};
    EXPECT_TRUE(PRESOriginalWriterInfo_isUnknown(&unknown));
    EXPECT_FALSE(PRESOriginalWriterInfo_isUnknown(&known));
    EXPECT_FALSE(PRESOriginalWriterInfo_equals(&unknown, &known));
    EXPECT_TRUE(PRESOriginalWriterInfo_equals(&known, &known));

    PRESEndpointSecurity security = {0, nullptr};
    EXPECT_TRUE(PRESEndpointSecurity_isDefault(&security));
    security.protectionFlags = 2;
    EXPECT_FALSE(PRESEndpointSecurity_isDefault(&security));

    const MIGRtpsGuid w = {1, 2, 3, 4}, s = {5, 6, 7, 8}, r = {9, 10, 11, 12};
    const REDASequenceNumber sn = {0, 42};
    PRESFilterSampleInfo info;
    PRESFilterSampleInfo_initialize(&info, &w, &sn, &s, &r, 7);
    EXPECT_EQ(4, info.relatedSampleWriterGuid.value[15]);
    EXPECT_EQ(9, info.relatedReaderGuid.value[3]);
    EXPECT_EQ(42u, info.relatedSampleSequenceNumber.low);
    EXPECT_EQ(7, info.priority);

    int32_t values[3] = {10, 20, 30};
    PRESDDSSequence view = {};
    PRESDDSSequence_loanContiguous(&view, values, 3);
    EXPECT_EQ(0, view.owned);
    EXPECT_EQ(3, view.maximum);
    EXPECT_EQ(30, *static_cast<int32_t *>(PRESDDSSequence_get(&view, 2, sizeof(int32_t))));
    LogCapture log;
    EXPECT_EQ(nullptr, PRESDDSSequence_get(&view, 3, sizeof(int32_t)));
    EXPECT_EQ(nullptr, PRESDDSSequence_get(&view, -1, sizeof(int32_t)));
    EXPECT_TRUE(log.contains("!assert index out of bounds"));
    EXPECT_FALSE(PRESProperty_copy(nullptr, nullptr));
}

TEST(PRESValueTest, AViewLoanedAContiguousBufferReadsThatBuffer)
{
    /* A view that last held element pointers (a filter's reused cookie
     * sequence) is loaned a contiguous buffer: its elements are the
     * buffer's, not what the old pointers name. */
    int32_t before[2] = {-1, -2};
    void *pointers[2] = {&before[0], &before[1]};
    PRESDDSSequence view = {};
    view.discontiguousBuffer = pointers;
    view.maximum = 2;
    view.length = 2;
    ASSERT_EQ(&before[1], PRESDDSSequence_get(&view, 1, sizeof(int32_t)));

    int32_t values[3] = {10, 20, 30};
    PRESDDSSequence_loanContiguous(&view, values, 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(&values[i], PRESDDSSequence_get(&view, i, sizeof(int32_t))) << i;
    }
}

/* A change of one field of a policy's copy (and of its elements) and the
 * sign it must give against the policy it was copied from. */
template <typename Policy, typename Element>
struct OrderCase {
    const char *name;
    std::function<void(Policy &, Element *)> change;
    int sign;
};

/* Expects compare(changed, base) to have sign and compare(base, changed)
 * the opposite one. */
template <typename T>
void expectOrder(int (*compare)(const T *, const T *), const T &changed, const T &base, int sign,
                 const char *name)
{
    const int forward = compare(&changed, &base);
    const int backward = compare(&base, &changed);
    EXPECT_EQ(sign, (forward > 0) - (forward < 0)) << name;
    EXPECT_EQ(-sign, (backward > 0) - (backward < 0)) << name;
}

/* The availability policy decides whether a writer's change is seen; the
 * compiled channel filters whether a writer's filter is rebuilt. Each case
 * changes one field of a copy of the base and names the sign it must give
 * against the base: seconds, counts and quorums order signed, fractions,
 * flags, operation pointers and plug-in data unsigned, and a longer list
 * orders after a shorter one whatever comes after it. */
TEST(PRESPolicyCompareTest, AvailabilityAndCompiledFiltersOrderFieldByField)
{
    char baseSpace[32] = {};
    PRESEndpointGroup baseGroups[2] = {};
    PRESAvailabilityQosPolicy base = {
        1,
        {5, 0x10},
        {6, 0x20},
        {2, 0, baseGroups, static_cast<uint32_t>(sizeof baseSpace), 0, baseSpace}};
    PRESEndpointGroup given[2] = {{const_cast<char *>("g1"), 2}, {const_cast<char *>("g2"), 1}};
    const PRESSequenceEndpointGroup oneGroup = {2, 1, given, 0, 0, nullptr};
    ASSERT_TRUE(PRESSequenceEndpointGroup_copy(&base.requiredMatchedEndpointGroups, &oneGroup));

    const OrderCase<PRESAvailabilityQosPolicy, PRESEndpointGroup> availability[] = {
        {"flag",
         [](PRESAvailabilityQosPolicy &a, PRESEndpointGroup *) {
             a.enableRequiredSubscriptions = 0;
         },
         -1},
        {"data seconds signed",
         [](PRESAvailabilityQosPolicy &a, PRESEndpointGroup *) {
             a.maxDataAvailabilityWaitingTime.sec = -1;
         },
         -1},
        {"data fraction unsigned",
         [](PRESAvailabilityQosPolicy &a, PRESEndpointGroup *) {
             a.maxDataAvailabilityWaitingTime.frac = 0x80000000u;
         },
         1},
        {"endpoint seconds",
         [](PRESAvailabilityQosPolicy &a, PRESEndpointGroup *) {
             a.maxEndpointAvailabilityWaitingTime.sec = 7;
         },
         1},
        {"endpoint fraction",
         [](PRESAvailabilityQosPolicy &a, PRESEndpointGroup *) {
             a.maxEndpointAvailabilityWaitingTime.frac = 1;
         },
         -1},
        {"seconds before fraction",
         [](PRESAvailabilityQosPolicy &a, PRESEndpointGroup *) {
             a.maxDataAvailabilityWaitingTime = {4, 0xffffffffu};
         },
         -1},
        {"more groups",
         [](PRESAvailabilityQosPolicy &a, PRESEndpointGroup *g) {
             g[1] = {const_cast<char *>("a"), -5};
             a.requiredMatchedEndpointGroups.length = 2;
         },
         1},
        {"role name",
         [](PRESAvailabilityQosPolicy &, PRESEndpointGroup *g) {
             g[0].roleName = const_cast<char *>("g0");
         },
         -1},
        {"quorum signed",
         [](PRESAvailabilityQosPolicy &, PRESEndpointGroup *g) { g[0].quorumCount = -1; }, -1},
    };
    for (const auto &c : availability) {
        PRESEndpointGroup groups[2] = {baseGroups[0], {}};
        PRESAvailabilityQosPolicy changed = base;
        changed.requiredMatchedEndpointGroups.entries = groups;
        EXPECT_EQ(0, PRESAvailabilityQosPolicy_compare(&changed, &base)) << c.name;
        c.change(changed, groups);
        expectOrder(PRESAvailabilityQosPolicy_compare, changed, base, c.sign, c.name);

        /* A copy compares equal to its source and holds its own names. */
        char space[32] = {};
        PRESEndpointGroup copied[2] = {};
        PRESAvailabilityQosPolicy to = {};
        to.requiredMatchedEndpointGroups = {2, 0,    copied, static_cast<uint32_t>(sizeof space),
                                            0, space};
        ASSERT_TRUE(PRESAvailabilityQosPolicy_copy(&to, &changed)) << c.name;
        EXPECT_EQ(0, PRESAvailabilityQosPolicy_compare(&to, &changed)) << c.name;
        EXPECT_NE(groups[0].roleName, copied[0].roleName) << c.name;
    }

    const auto fake = [](uintptr_t address) {
        return reinterpret_cast<PRESLocatorFilterFunction>(address);
    };
    PRESCompiledChannelFilter baseFilters[2] = {{{1, 2, 3}}, {{4, 5, 6}}};
    PRESSequenceLocatorFilterPolicy filter = {};
    filter.flag = 1;
    for (int i = 0; i < 5; ++i) filter.operations[i] = fake(0x1000 + 0x10 * i);
    filter.value = 3;
    filter.pluginData = reinterpret_cast<void *>(uintptr_t{0x20});
    filter.maximum = 2;
    filter.length = 2;
    filter.elements = baseFilters;

    const OrderCase<PRESSequenceLocatorFilterPolicy, PRESCompiledChannelFilter> filters[] = {
        {"flag unsigned",
         [](PRESSequenceLocatorFilterPolicy &f, PRESCompiledChannelFilter *) { f.flag = -1; }, 1},
        {"last operation",
         [&](PRESSequenceLocatorFilterPolicy &f, PRESCompiledChannelFilter *) {
             f.operations[4] = fake(0x2000);
         },
         1},
        {"plug-in data",
         [](PRESSequenceLocatorFilterPolicy &f, PRESCompiledChannelFilter *) {
             f.pluginData = reinterpret_cast<void *>(uintptr_t{0x10});
         },
         -1},
        {"value",
         [](PRESSequenceLocatorFilterPolicy &f, PRESCompiledChannelFilter *) { f.value = -5; }, -1},
        {"length before value",
         [](PRESSequenceLocatorFilterPolicy &f, PRESCompiledChannelFilter *) {
             f.length = 1;
             f.value = 100;
         },
         -1},
        {"an element's word",
         [](PRESSequenceLocatorFilterPolicy &, PRESCompiledChannelFilter *e) { e[1].words[2] = 7; },
         1},
    };
    for (const auto &c : filters) {
        PRESCompiledChannelFilter elements[2] = {baseFilters[0], baseFilters[1]};
        PRESSequenceLocatorFilterPolicy changed = filter;
        changed.elements = elements;
        EXPECT_EQ(0, PRESSequenceLocatorFilterPolicy_compare(&changed, &filter)) << c.name;
        c.change(changed, elements);
        expectOrder(PRESSequenceLocatorFilterPolicy_compare, changed, filter, c.sign, c.name);

        PRESCompiledChannelFilter copied[2] = {};
        PRESSequenceLocatorFilterPolicy to = {};
        to.maximum = 2;
        to.elements = copied;
        ASSERT_TRUE(PRESSequenceLocatorFilterPolicy_copy(&to, &changed)) << c.name;
        EXPECT_EQ(0, PRESSequenceLocatorFilterPolicy_compare(&to, &changed)) << c.name;
    }

    /* The compiled filters must fit the destination's elements. */
    PRESCompiledChannelFilter one[1] = {};
    PRESSequenceLocatorFilterPolicy small = {};
    small.maximum = 1;
    small.elements = one;
    EXPECT_FALSE(PRESSequenceLocatorFilterPolicy_copy(&small, &filter));
    EXPECT_EQ(0u, small.length);
}

TEST(PRESLogTest, VerbosityMasksAndWorkerStatistics)
{
    int sub = 0, instr = 0;
    PRESLog_getBitmaps(&sub, &instr);
    const struct {
        int verbosity;
        int mask;
    } cases[] = {{0, 0x1}, {3, 0xF}, {-1, 0}, {30, 0x7fffffff}, {31, -1}, {40, -1}};
    for (const auto &c : cases) {
        PRESLog_setVerbosity(0x4, c.verbosity);
        int s = 0, i = 0;
        PRESLog_getBitmaps(&s, &i);
        EXPECT_EQ(0x4, s);
        EXPECT_EQ(c.mask, i) << c.verbosity;
    }

    REDAWorkerFactory *factory = REDAWorkerFactory_new(8);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "stat");
    PRESLog_setBitmaps(PRES_SUBMODULE_MASK_PS_SERVICE, 0x101);
    EXPECT_EQ(nullptr, PRESWorkerStat_get(worker)); /* no registration */
    ASSERT_TRUE(PRESWorkerStat_init(factory));
    PRESWorkerStat *stat = PRESWorkerStat_get(worker);
    ASSERT_NE(nullptr, stat);
    EXPECT_TRUE(JIXOsapiMemory_isZero(stat, sizeof *stat));
    EXPECT_EQ(stat, PRESWorkerStat_get(worker));
    PRESLog_setBitmaps(PRES_SUBMODULE_MASK_PS_SERVICE, 0x1);
    EXPECT_EQ(nullptr, PRESWorkerStat_get(worker));
    PRESWorkerStat_finalize(factory, worker);
    EXPECT_EQ(nullptr, PRES_STAT_PER_WORKER);
    PRESLog_setBitmaps(sub, instr);
    REDAWorkerFactory_destroyWorker(factory, worker);
    REDAWorkerFactory_delete(factory);
}

}  // namespace

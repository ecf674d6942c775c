/* The property list and data holder codecs: budgets, truncation on
 * reception, pools and the heap, copy, compare, and the data holder's
 * block layout. */
#include "discovery/DiscBuiltin.h"

#include "discovery/DiscLog.h"

#include "discovery/DiscTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DiscMasks = ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps>;

/* A property list over vectors the fixture owns. */
struct OwnedList {
    std::vector<PRESProperty> entries;
    std::vector<std::string> texts;
    // Holds raw pointers into entries, and those entries point into texts, so the list is valid
    // only while this object lives.
    PRESPropertyQosPolicy list = {};
    // A copied list would still point at the source's entries and strings, so copying is ruled
    // out.
    OwnedList(const OwnedList &) = delete;
    explicit OwnedList(const std::vector<std::pair<std::string, std::string>> &props,
                       const std::vector<int> &propagate = {})
    {
        texts.reserve(props.size() * 2);
        for (size_t i = 0; i < props.size(); ++i) {
            texts.push_back(props[i].first);
            texts.push_back(props[i].second);
        }
        // Addresses are taken in a second pass, once texts has stopped growing; a later push_back
        // could move short strings and leave the entries dangling. Indexing [0] on an empty string
        // yields its terminator, so "" becomes a valid empty C string. A propagate vector that is
        // given needs a value for every property; an empty one means 1 throughout.
        for (size_t i = 0; i < props.size(); ++i) {
            entries.push_back({&texts[2 * i][0], &texts[2 * i + 1][0],
                               propagate.empty() ? 1 : propagate[i]});
        }
        list.maximum = static_cast<uint32_t>(entries.size());
        list.length = list.maximum;
        list.entries = entries.data();
    }
};

/* Writes list with budget into a stream of the given order. */
Bytes written(const PRESPropertyQosPolicy &list, int le, uint32_t budget = 100000)
{
    TestStream out(4096, le);
    EXPECT_TRUE(DISCBuiltin_serializePropertyQosPolicy(&out.s, &list, budget));
    Bytes b(le);
    // Keeps the octets up to the stream's offset, not the whole 4096, so results compare by length
    // as well as content.
    b.v.assign(out.buffer.begin(), out.buffer.begin() + out.offset());
    return b;
}

/* A property pool of count buffers for maxCount entries and capacity
 * octets of strings. */
int propertyBufferSize(uint32_t maxCount, uint32_t capacity)
{
    // One buffer holds the entry array and the strings together, which is why the tests below
    // release a received list by returning its entries pointer alone.
    return static_cast<int>(maxCount * sizeof(PRESProperty) + capacity);
}

TEST(DiscBuiltinPropertyList, OnlyPropagatingEntriesTravel)
{
    OwnedList src({{"a", "1"}, {"hidden", "x"}, {"bc", ""}}, std::vector<int>{1, 0, 1});
    for (int le = 0; le <= 1; ++le) {
        // Layout by hand: the count, then for each travelling entry a length and a name, a length
        // and a value. Lengths include the terminator, and padding brings each following length to
        // a multiple of 4, so "a" is 2 + 2 zeros and "bc" is 3 + 1. The count is 2, not 3, as it
        // must leave out the hidden entry. Nothing pads the end, which makes 33 octets.
        Bytes expected(le);
        // The explicit length keeps the terminator in the string; built from the literal alone it
        // would stop before the NUL.
        expected.u32(2).u32(2).raw(std::string("a\0", 2)).zeros(2).u32(2);
        expected.raw(std::string("1\0", 2)).zeros(2).u32(3).raw(std::string("bc\0", 3));
        expected.zeros(1).u32(1).u8(0);
        Bytes out = written(src.list, le);
        EXPECT_EQ(rtpsHex(out.v.data(), out.v.size()),
                  rtpsHex(expected.v.data(), expected.v.size()));
        TestPool pool(propertyBufferSize(8, 64), 1);
        TestStream in(out, le);
        PRESPropertyQosPolicy got;
        ASSERT_TRUE(DISCBuiltin_deserializePropertyQosPolicy(&in.s, &got, pool.pool, 8, 64));
        ASSERT_EQ(got.length, 2u);
        // The maximum is the receiver's limit of 8, not the number of entries that arrived.
        EXPECT_EQ(got.maximum, 8u);
        EXPECT_STREQ(got.entries[0].name, "a");
        EXPECT_STREQ(got.entries[1].value, "");
        // The flag is not among the octets sent, so the receiver has to set it to 1 itself for
        // both entries.
        EXPECT_EQ(got.entries[0].propagate + got.entries[1].propagate, 2);
        // Terminators count and wire padding does not: "a" 2, "1" 2, "bc" 3, "" 1, so 8 in all.
        EXPECT_EQ(got.stringUsed, 2u + 2 + 3 + 1);
        EXPECT_EQ(in.offset(), out.size());
        REDAFastBufferPool_returnBuffer(pool.pool, got.entries);
    }
}

std::vector<std::pair<std::string, std::string>> numbered(int n)
{
    std::vector<std::pair<std::string, std::string>> v;
    // Up to n = 10 the index is one digit, so every name takes 6 octets with its terminator and
    // every value 3. The truncation cases below rely on these 9 octets an entry.
    for (int i = 0; i < n; ++i) v.push_back({"name" + std::to_string(i), "v" + std::to_string(i)});
    return v;
}

// Running short of room is not an error to the caller: the call returns true, keeps the leading
// entries that fit whole and logs the loss. In the 42 octet case four entries use 36 and the fifth
// name fits the last 6 exactly, but its value does not, so the whole fifth entry must be dropped.
// At 36 octets four entries fill the space to the last octet and nothing may be logged.
TEST(DiscBuiltinPropertyList, ReceiverTruncatesInsteadOfRefusing)
{
    const struct {
        const char *what;
        int sent;
        uint32_t maxCount;
        uint32_t capacity;
        bool pool;
        uint32_t kept;
        const char *message; /* expected in the log */
    } cases[] = {
        {"10 at a limit of 8", 10, 8, 512, true, 8, "resources to deserialize all the properties"},
        /* Each entry takes 6 + 3 octets: four fit 40, the fifth name does not. */
        {"string space overrun", 10, 16, 40, true, 4,
         "resources to deserialize all the properties"},
        {"string space ends inside a value", 10, 16, 42, true, 4,
         "resources to deserialize all the properties"},
        {"no pool", 3, 0, 0, false, 0, "resources to deserialize all the properties"},
        {"exactly full", 4, 4, 36, true, 4, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OwnedList src(numbered(c.sent));
        Bytes out = written(src.list, 1);
        DiscMasks masks;
        LogCapture log;
        // The extra 8 keeps the buffer size above zero in the case whose count and capacity are
        // both 0.
        TestPool pool(propertyBufferSize(c.maxCount, c.capacity) + 8, 1);
        TestStream in(out, 1);
        PRESPropertyQosPolicy got;
        ASSERT_TRUE(DISCBuiltin_deserializePropertyQosPolicy(
            &in.s, &got, c.pool ? pool.pool : nullptr, c.maxCount, c.capacity));
        EXPECT_EQ(got.length, c.kept);
        for (uint32_t i = 0; i < got.length; ++i) {
            // The std::string on the right makes this a comparison of contents, not of addresses.
            EXPECT_EQ(got.entries[i].name, "name" + std::to_string(i));
            EXPECT_EQ(got.entries[i].value, "v" + std::to_string(i));
        }
        EXPECT_LE(got.stringUsed, c.capacity);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(std::string("DISCBuiltin_deserializePropertyQosPolicy:!") +
                                     c.message))
                << log.text();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.text();
        }
        // Without a pool the entries pointer stays null and there is nothing to give back.
        if (got.entries != nullptr) REDAFastBufferPool_returnBuffer(pool.pool, got.entries);
        EXPECT_EQ(pool.inUse(), 0);
    }
}

TEST(DiscBuiltinPropertyList, ExhaustedPoolKeepsNothing)
{
    OwnedList src(numbered(2));
    Bytes out = written(src.list, 0);
    TestPool pool(propertyBufferSize(4, 64), 1);
    // Takes the pool's single buffer, so the call below finds a pool that exists but has nothing
    // to lend. It still returns true, with an empty list.
    void *taken = REDAFastBufferPool_getBuffer(pool.pool);
    DiscMasks masks;
    LogCapture log;
    TestStream in(out, 0);
    PRESPropertyQosPolicy got;
    EXPECT_TRUE(DISCBuiltin_deserializePropertyQosPolicy(&in.s, &got, pool.pool, 4, 64));
    EXPECT_EQ(got.length, 0u);
    EXPECT_EQ(got.entries, nullptr);
    EXPECT_TRUE(log.contains("property pool resources exhausted"));
    REDAFastBufferPool_returnBuffer(pool.pool, taken);
}

// The 512 octet stream has ample room, so it is the budget that refuses here. It is weighed
// against the string about to be written, not against the final size. With 128, the second name
// needs 21 of the 31 left after 97, and its value 2 of the 3 left after 125. Padding and length
// words then carry the stream to 134, and the call still succeeds.
TEST(DiscBuiltinPropertyList, BudgetBoundsEachString)
{
    OwnedList src({{"n", std::string(80, 'v')}, {std::string(20, 'n'), "x"}});
    for (int le = 0; le <= 1; ++le) {
        LogCapture log;
        DiscMasks masks;
        TestStream out(512, le);
        /* 4 + 4 + 2 + 2 pad + 4 + 81 = 97 octets after the first entry: the
         * second name needs 21 of the 3 left. */
        EXPECT_FALSE(DISCBuiltin_serializePropertyQosPolicy(&out.s, &src.list, 100));
        EXPECT_TRUE(log.contains("!serialize name"));
        EXPECT_TRUE(log.contains("DISCBuiltin_serializePropertyQosPolicy:!property list "
                                 "serialization error"));
        TestStream ok(512, le);
        const uint32_t budget = 128;
        // This form takes the budget by address as a non-const pointer. The variable itself is
        // const, so the callee must not write through it.
        EXPECT_TRUE(DISCBuiltin_serializePropertyQosPolicyWraper(
            const_cast<uint32_t *>(&budget), &src.list, &ok.s));
    }
    /* The count itself does not fit. */
    TestStream tiny(3, 1);
    LogCapture log;
    DiscMasks masks;
    // Three octets cannot hold the 4 octet count, so the failure comes before any entry and the
    // message names the length.
    EXPECT_FALSE(DISCBuiltin_serializePropertyQosPolicy(&tiny.s, &src.list, 100));
    EXPECT_TRUE(log.contains("!serialize length"));
}

TEST(DiscBuiltinPropertyList, CopyAndCompare)
{
    OwnedList src({{"alpha", "1"}, {"beta", "22"}, {"gamma", "333"}}, std::vector<int>{1, 0, 1});
    std::vector<PRESProperty> slots(2);
    std::vector<char> space(64, 'z');
    // Starts with 2 slots for 3 entries and ample string space, so the slot count alone causes the
    // first refusal. The 'z' fill would show any string written before that check.
    PRESPropertyQosPolicy dst = {2, 0, slots.data(), 64, 0, space.data()};
    EXPECT_FALSE(DISCBuiltin_copyPropertyQosPolicy(&dst, &src.list)) << "2 slots for 3";
    EXPECT_EQ(dst.length, 0u);
    EXPECT_EQ(space[0], 'z') << "destination unchanged";
    slots.resize(3);
    dst.entries = slots.data();
    dst.maximum = 3;
    dst.stringCapacity = 8;
    // OwnedList leaves the string fields at zero, so a figure is set by hand here: 20 is more than
    // the 8 the destination offers, and the copy refuses on that.
    src.list.stringUsed = 20;
    src.list.stringSpace = &src.texts[0][0];
    EXPECT_FALSE(DISCBuiltin_copyPropertyQosPolicy(&dst, &src.list)) << "8 octets for 20";
    dst.stringCapacity = 64;
    ASSERT_TRUE(DISCBuiltin_copyPropertyQosPolicy(&dst, &src.list));
    EXPECT_EQ(dst.length, 3u);
    // The total is 26, though the source claims 20: the copy counts the strings it really stores,
    // terminators included. "beta" is among them, so unlike the writer the copy keeps entries that
    // do not propagate.
    EXPECT_EQ(dst.stringUsed, 6u + 2 + 5 + 3 + 6 + 4);
    EXPECT_EQ(DISCBuiltin_comparePropertyQosPolicy(&dst, &src.list), 0);
    EXPECT_EQ(DISCBuiltin_copyPropertyQosPolicy(nullptr, &src.list), 0);

    using Props = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char *what;
        Props right;
        std::vector<int> propagate;
        int sign; /* of compare(left, right) */
    } cases[] = {
        {"name is a prefix", {{"alph", "1"}}, {}, 1},
        {"value differs past the name's length", {{"alpha", "12"}}, {}, -1},
        {"propagate differs", {{"alpha", "1"}}, {0}, -1},
        {"fewer entries", {}, {}, 1},
        {"equal", {{"alpha", "1"}}, {}, 0},
    };
    OwnedList left(Props{{"alpha", "1"}});
    for (const auto &c : cases) {
        OwnedList right(c.right, c.propagate);
        const int r = DISCBuiltin_comparePropertyQosPolicy(&left.list, &right.list);
        // Reduces the result to -1, 0 or 1, since for these cases the sign is what matters and not
        // the size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.what;
    }
    // A null list sorts before one that exists.
    EXPECT_EQ(DISCBuiltin_comparePropertyQosPolicy(nullptr, &left.list), -1);
    // Starting at offset 1, 3 octets of padding reach the next multiple of 4. Then come 4 for the
    // count, 16 for each of 8 entries and 100 for the strings: 235.
    EXPECT_EQ(DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(1, 8, 100), 3u + 4 + 128 + 100);

    LogCapture log;
    DISCBuiltin_printPropertyQosPolicy(&dst, "property", 0);
    std::string text;
    // Lines are joined first, so the searches do not depend on where the printer breaks its
    // output.
    for (const std::string &l : log.debugLines()) text += l;
    EXPECT_NE(text.find("name: \"beta\""), std::string::npos) << text;
    EXPECT_NE(text.find("propagate: FALSE"), std::string::npos) << text;
}

/* ------------------------------------------------------------------------
 * Data holder */

/* A data holder over vectors the fixture owns. */
struct OwnedHolder {
    std::string classId;
    std::vector<std::string> texts;
    std::vector<std::vector<DDS_Octet>> octets;
    std::vector<DDS_Property_t> properties;
    std::vector<DDS_BinaryProperty_t> binary;
    // Points into the members above, so the fixture must stay where it was built and outlive every
    // use of the holder.
    DDS_DataHolder holder = {};

    OwnedHolder(const char *cls, const std::vector<std::pair<std::string, std::string>> &props,
                const std::vector<std::pair<std::string, std::vector<DDS_Octet>>> &bins,
                DDS_Boolean propagateAll = DDS_BOOLEAN_TRUE)
    {
        // Needed here, unlike in OwnedList: the loops below take the address of each string as
        // soon as it is added. Regrowth would move the short strings stored inside their objects
        // and break earlier pointers. The count is exact, two for each property and one for each
        // binary property.
        texts.reserve(2 * props.size() + bins.size());
        octets.reserve(bins.size());
        if (cls != nullptr) classId = cls;
        holder.class_id = cls != nullptr ? &classId[0] : nullptr;
        for (const auto &p : props) {
            texts.push_back(p.first);
            texts.push_back(p.second);
            properties.push_back({&texts[texts.size() - 2][0], &texts.back()[0], propagateAll});
        }
        for (const auto &b : bins) {
            texts.push_back(b.first);
            octets.push_back(b.second);
            DDS_BinaryProperty_t e = {};
            e.name = &texts.back()[0];
            DDS_SequenceOf_initialize(&e.value);
            // The sequence borrows the octets, which stay owned by the fixture. The push_back
            // below copies the sequence structure along with that borrowed pointer.
            DDS_SequenceOf_loanContiguous(&e.value, octets.back().data(),
                                          static_cast<DDS_Long>(octets.back().size()));
            e.propagate = propagateAll;
            binary.push_back(e);
        }
        DDS_SequenceOf_initialize(&holder.properties);
        // The array is lent only after its loop has finished, so properties and binary may regrow
        // freely while they are filled.
        DDS_SequenceOf_loanContiguous(&holder.properties, properties.data(),
                                      static_cast<DDS_Long>(properties.size()));
        DDS_SequenceOf_initialize(&holder.binary_properties);
        DDS_SequenceOf_loanContiguous(&holder.binary_properties, binary.data(),
                                      static_cast<DDS_Long>(binary.size()));
    }
};

Bytes writtenHolder(const DDS_DataHolder &holder, int le)
{
    TestStream out(4096, le);
    EXPECT_TRUE(DISCBuiltin_serializeDataHolder(nullptr, &holder, &out.s));
    // Ties the size calculation to the writer for every holder that passes through here, including
    // those read back from the wire.
    EXPECT_EQ(static_cast<uint32_t>(out.offset()), DISCBuiltin_getDataHolderSerializedSize(&holder));
    Bytes b(le);
    b.v.assign(out.buffer.begin(), out.buffer.begin() + out.offset());
    return b;
}

// On the wire: 4 for the length, 20 for the text with its terminator, and 4 for each of the two
// empty counts, 32 in all. In memory: 4 for the allocation kind and 20 for the text, 24 in all, as
// empty lists need no room in the block.
TEST(DiscBuiltinDataHolder, NineteenCharacterClassIdTakes32OctetsAndA24OctetBlock)
{
    OwnedHolder src("DDS:Auth:PKI-DH:1.0", {}, {});
    ASSERT_EQ(src.classId.size(), 19u);
    for (int le = 0; le <= 1; ++le) {
        Bytes out = writtenHolder(src.holder, le);
        Bytes expected(le);
        expected.u32(20).raw(src.classId).u8(0).u32(0).u32(0);
        EXPECT_EQ(rtpsHex(out.v.data(), out.v.size()),
                  rtpsHex(expected.v.data(), expected.v.size()));
        // The size is asked of a separate stream, so the read below starts at the beginning
        // wherever the query leaves this one.
        TestStream view(out, le);
        uint32_t size = 0;
        ASSERT_TRUE(DISCBuiltin_getDataHolderDeserializedSize(&size, &view.s));
        EXPECT_EQ(size, 24u);
        /* A pool of exactly 24 octets holds it. */
        TestPool pool(24, 1);
        TestStream in(out, le);
        DDS_DataHolder got;
        ASSERT_TRUE(DISCBuiltin_deserializeDataHolder(&got, pool.pool, &in.s));
        EXPECT_EQ(pool.inUse(), 1);
        EXPECT_EQ(in.offset(), out.size());
        EXPECT_STREQ(got.class_id, src.classId.c_str());
        int32_t kind = -1;
        // The block begins with a 4 octet kind and class_id points just past it. Deletion finds
        // both the start of the block and the way to release it from this pointer, so class_id
        // must not be redirected.
        std::memcpy(&kind, got.class_id - 4, 4);
        EXPECT_EQ(kind, DISC_BUILTIN_DATA_HOLDER_FROM_POOL);
        EXPECT_EQ(got.properties.length, 0);
        // An empty list must still be an initialized sequence, not just a zero length.
        EXPECT_EQ(got.properties.init_magic, DDS_SEQUENCE_MAGIC_NUMBER);
        EXPECT_TRUE(DISCBuiltin_deleteDataHolder(pool.pool, &got));
        EXPECT_EQ(pool.inUse(), 0);
        EXPECT_EQ(got.class_id, nullptr);
    }
}

TEST(DiscBuiltinDataHolder, PropertiesAndBinaryPropertiesRoundTripThroughPoolOrHeap)
{
    OwnedHolder src("dds.sec.perm",
                    {{"dds.perm_ca.sn", "MyCA"}, {"", "empty name"}, {"c.algo", ""}},
                    {{"dds.perm.bin", {1, 2, 3, 4, 5}}, {"empty", {}}});
    OwnedHolder hidden("x", {{"p", "q"}}, {{"b", {9}}}, DDS_BOOLEAN_FALSE);
    // A length word, "x" with its terminator and 2 octets of padding, and two counts of zero: 16.
    EXPECT_EQ(DISCBuiltin_getDataHolderSerializedSize(&hidden.holder), 4u + 4 + 4 + 4)
        << "non-propagating entries count nothing";
    EXPECT_EQ(DISCBuiltin_getDataHolderSerializedSize(nullptr), 0u);
    for (int le = 0; le <= 1; ++le) {
        Bytes out = writtenHolder(src.holder, le);
        uint32_t size = 0;
        {
            TestStream view(out, le);
            ASSERT_TRUE(DISCBuiltin_getDataHolderDeserializedSize(&size, &view.s));
        }
        // Three ways to get the block: a pool buffer of exactly the right size, one 8 octets too
        // small, and no pool at all. The last two must fall back to the heap and still succeed.
        for (int poolSize : {static_cast<int>(size), static_cast<int>(size) - 8, 0}) {
            SCOPED_TRACE(poolSize);
            TestPool pool(poolSize > 0 ? poolSize : 8, 1);
            TestStream in(out, le);
            DDS_DataHolder got;
            ASSERT_TRUE(DISCBuiltin_deserializeDataHolder(&got, poolSize > 0 ? pool.pool : nullptr,
                                                         &in.s));
            int32_t kind = -1;
            std::memcpy(&kind, got.class_id - 4, 4);
            // Kind 0 is a pool block and 1 a heap block.
            EXPECT_EQ(kind, poolSize >= static_cast<int>(size) ? 0 : 1);
            ASSERT_EQ(got.properties.length, 3);
            // The elements lie inside the holder's block, so the sequence must not count itself as
            // owner and try to free them.
            EXPECT_FALSE(got.properties.owned);
            EXPECT_STREQ(got.properties.contiguous_buffer[0].value, "MyCA");
            EXPECT_STREQ(got.properties.contiguous_buffer[1].name, "");
            EXPECT_STREQ(got.properties.contiguous_buffer[2].value, "");
            EXPECT_TRUE(got.properties.contiguous_buffer[2].propagate);
            ASSERT_EQ(got.binary_properties.length, 2);
            const DDS_BinaryProperty_t &b0 = got.binary_properties.contiguous_buffer[0];
            EXPECT_STREQ(b0.name, "dds.perm.bin");
            ASSERT_EQ(b0.value.length, 5);
            EXPECT_EQ(b0.value.contiguous_buffer[4], 5);
            EXPECT_EQ(got.binary_properties.contiguous_buffer[1].value.length, 0);
            /* Every piece lies in the block. */
            const char *block = got.class_id - 4;
            const char *p = reinterpret_cast<const char *>(got.properties.contiguous_buffer);
            // The elements hold pointers, so the array has to start on a multiple of 8 even though
            // texts of any length share the block.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
            EXPECT_GE(p, block);
            // Allows the value to end exactly at the block's end, but not one octet beyond.
            EXPECT_LT(reinterpret_cast<const char *>(b0.value.contiguous_buffer) + 5,
                      block + size + 1);
            /* Read again from what was read: the same octets. */
            Bytes again = writtenHolder(got, le);
            EXPECT_EQ(again.v, out.v);
            EXPECT_TRUE(DISCBuiltin_deleteDataHolder(pool.pool, &got));
            EXPECT_EQ(pool.inUse(), 0);
        }
    }
}

TEST(DiscBuiltinDataHolder, DiscontiguousLoansAreWrittenThroughTheirElementAddresses)
{
    OwnedHolder contiguous("cls", {{"n", "v"}}, {{"bin", {7, 8, 9}}, {"none", {}}});
    const Bytes expected = writtenHolder(contiguous.holder, 1);

    /* The same holder, its lists and one binary value lent as element
     * addresses: the writer must find every element through them. */
    OwnedHolder scattered("cls", {{"n", "v"}}, {{"bin", {7, 8, 9}}, {"none", {}}});
    // The zeros between the values expose a writer that takes the first address and reads straight
    // on: it would send 7, 0, 8 and not 7, 8, 9.
    std::vector<DDS_Octet> spread = {0, 7, 0, 8, 0, 9};
    DDS_Octet *octetAddresses[3] = {&spread[1], &spread[3], &spread[5]};
    DDS_OctetSeq &value = scattered.binary[0].value;
    // Swaps only the buffer pointers; the lengths set by the earlier loans, 3 octets, 1 property
    // and 2 binary properties, still hold.
    value.contiguous_buffer = nullptr;
    value.discontiguous_buffer = octetAddresses;
    DDS_Property_t *propertyAddresses[1] = {&scattered.properties[0]};
    scattered.holder.properties.contiguous_buffer = nullptr;
    scattered.holder.properties.discontiguous_buffer = propertyAddresses;
    DDS_BinaryProperty_t *binaryAddresses[2] = {&scattered.binary[0], &scattered.binary[1]};
    scattered.holder.binary_properties.contiguous_buffer = nullptr;
    scattered.holder.binary_properties.discontiguous_buffer = binaryAddresses;

    const Bytes out = writtenHolder(scattered.holder, 1);
    EXPECT_EQ(rtpsHex(out.v.data(), out.v.size()), rtpsHex(expected.v.data(), expected.v.size()));
}

// Every case fails in the pass that measures the block, before anything is allocated, which is why
// the pool stays unused and the log names the size step. The count of 0xFFFFFFFF is followed by
// the start of a single entry, so walking the entries soon runs out of octets. Likewise 0x7FFFFFF0
// claims a value that the stream does not contain.
TEST(DiscBuiltinDataHolder, CutShortOrOversizedHoldersAreRefused)
{
    const struct {
        const char *what;
        Bytes bytes;
        const char *message;
    } cases[] = {
        {"cut in the class id", Bytes(1).u32(20).raw("abc"), "skip class_id"},
        {"cut in a property", Bytes(1).u32(4).raw("cls").u8(0).u32(1).u32(2).raw("n"),
         "skip property name"},
        {"huge property count", Bytes(1).u32(1).u8(0).zeros(3).u32(0xFFFFFFFFu).u32(1).u8(0),
         "skip property"},
        {"huge binary length", Bytes(1).u32(0).u32(0).u32(1).u32(2).raw("b").u8(0).zeros(2).u32(
                                   0x7FFFFFF0u),
         "skip binary_property value"},
        {"class id above the string limit", Bytes(1).u32(0x7ffffc00u).zeros(8), "skip class_id"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestPool pool(4096, 1);
        LogCapture log;
        TestStream in(c.bytes, 1);
        DDS_DataHolder got;
        EXPECT_FALSE(DISCBuiltin_deserializeDataHolder(&got, pool.pool, &in.s));
        // The holder was declared without an initializer, so the failure path itself has to leave
        // it empty, fit to be deleted or reused.
        EXPECT_EQ(got.class_id, nullptr);
        EXPECT_EQ(got.properties.length, 0);
        EXPECT_EQ(in.offset(), 0) << "stream restored";
        EXPECT_EQ(in.s.bufferLength, c.bytes.size());
        EXPECT_EQ(pool.inUse(), 0);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        EXPECT_TRUE(log.contains("get deserialized sample size of DataHolder")) << log.text();
    }
}

TEST(DiscBuiltinDataHolder, DeleteRefusesAnUnknownKind)
{
    char block[16] = {};
    const int32_t bogus = 7;
    std::memcpy(block, &bogus, 4);
    DDS_DataHolder h = {};
    // Imitates a real block, with the kind in the first 4 octets and class_id just past them. For
    // kind 7 there is no known way to release it, so deletion must refuse and leave the pointer as
    // it is.
    h.class_id = block + 4;
    LogCapture log;
    EXPECT_FALSE(DISCBuiltin_deleteDataHolder(nullptr, &h));
    EXPECT_TRUE(log.contains("DISCBuiltin_deleteDataHolder:!unexpected allocationKind"));
    EXPECT_EQ(h.class_id, block + 4) << "left alone";
    DDS_DataHolder empty = {};
    // A null class_id means there is no block, so no kind is read and deletion succeeds.
    EXPECT_TRUE(DISCBuiltin_deleteDataHolder(nullptr, &empty));
}

TEST(DiscBuiltinDataHolder, HeapFailureRefusesCleanly)
{
    OwnedHolder src("cls", {{"n", "v"}}, {});
    Bytes out = writtenHolder(src.holder, 0);
    for (jixtest::AllocationFailureSweep sweep("data holder heap block"); sweep.next();) {
        LogCapture log;
        TestStream in(out, 0);
        DDS_DataHolder got;
        // Armed around the one call under test, so the allocations made by the log capture and the
        // stream are not made to fail. The null pool forces the block onto the heap.
        sweep.arm();
        const int ok = DISCBuiltin_deserializeDataHolder(&got, nullptr, &in.s);
        // True marks the pass in which the read is expected to succeed, and its heap block must
        // then be deleted. In the other passes the read must fail and leave a null class_id, so
        // there is nothing to release.
        if (sweep.disarm()) {
            ASSERT_TRUE(ok);
            EXPECT_TRUE(DISCBuiltin_deleteDataHolder(nullptr, &got));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(got.class_id, nullptr);
            EXPECT_TRUE(log.contains("!create DataHolder dynamic buffer")) << log.text();
        }
    }
}

}  // namespace

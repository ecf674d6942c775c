#include "cdr/CdrSize.h"
#include "cdr/CdrPrimitive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Counter {
    int calls = 0;
};

uint32_t fiveOctets(void *data, int, uint16_t, uint32_t)
{
    ++static_cast<Counter *>(data)->calls;
    return 5;
}

/* 1 + (7 - (alignment & 7)): depends on the start modulo 8. */
uint32_t shifting(void *data, int, uint16_t, uint32_t alignment)
{
    ++static_cast<Counter *>(data)->calls;
    return 1 + (7 - (alignment & 7));
}

/* An int16 then an int64: 2, then padding to 8, then 8. */
uint32_t shortThenLong(void *data, int, uint16_t, uint32_t alignment)
{
    ++static_cast<Counter *>(data)->calls;
    uint32_t a = alignment;
    a = (a + 1) & ~1u;
    a += 2;
    a = (a + 7) & ~7u;
    a += 8;
    return a - alignment;
}

uint32_t huge(void *, int, uint16_t, uint32_t) { return 0x80000000u; }

uint32_t exShifting(void *data, void *extra, int inc, uint16_t id,
                    uint32_t alignment)
{
    EXPECT_EQ(extra, data);
    return shifting(data, inc, id, alignment);
}

TEST(CdrSizeTest, ArrayMaximumJumpsOverPeriods)
{
    using Fn = JIXCdrTypeGetMaxSizeSerializedFunction;
    const Fn fns[] = {fiveOctets, shifting, shortThenLong};
    for (Fn fn : fns) {
        for (uint32_t start = 0; start < 16; ++start) {
            for (uint32_t count : {0u, 1u, 7u, 8u, 9u, 100u, 1001u}) {
                Counter fast;
                const uint32_t got = JIXCdrType_getNonPrimitiveArrayMaxSizeSerialized(
                    start, count, fn, 0, 1, &fast);
                Counter slow;
                uint32_t total = 0;
                for (uint32_t i = 0; i < count; ++i) total += fn(&slow, 0, 1, start + total);
                EXPECT_EQ(got, total) << "start " << start << " count " << count;
                EXPECT_LE(fast.calls, 8 + 8) << "start " << start << " count " << count;
            }
        }
    }
    Counter c;
    EXPECT_EQ(JIXCdrType_getNonPrimitiveArrayMaxSizeSerialized(0, 100, fiveOctets, 0, 1, &c), 500u);
    EXPECT_LE(c.calls, 16);
    Counter e;
    EXPECT_EQ(JIXCdrType_getNonPrimitiveArrayMaxSizeSerializedEx(&e, 3, 50, exShifting, 0, 1, &e),
              JIXCdrType_getNonPrimitiveArrayMaxSizeSerialized(3, 50, shifting, 0, 1, &c));
    /* sequence: padding to 4, the length, then the array from there */
    EXPECT_EQ(JIXCdrType_getNonPrimitiveSequenceMaxSizeSerialized(1, 3, fiveOctets, 0, 1, &c), 3u + 4 + 15);
}

TEST(CdrSizeTest, MaximumSizesSaturate)
{
    Counter c;
    EXPECT_EQ(JIXCdrType_getNonPrimitiveArrayMaxSizeSerialized(0, 3, huge, 0, 1, &c), JIX_CDR_SIZE_UNBOUNDED);
    EXPECT_EQ(JIXCdrType_getNonPrimitiveArrayMaxSizeSerialized(0, 0xFFFFFFFFu, fiveOctets, 0, 1, &c),
              JIX_CDR_SIZE_UNBOUNDED);
    EXPECT_EQ(JIXCdrType_getNonPrimitiveSequenceMaxSizeSerialized(0, 0x40000001u, fiveOctets, 0, 1, &c),
              JIX_CDR_SIZE_UNBOUNDED);
    EXPECT_EQ(JIXCdrType_getStringArrayMaxSizeSerialized(0, 0x40000001u, 0x40000001u, 1), JIX_CDR_SIZE_UNBOUNDED);
    EXPECT_EQ(JIXCdrType_getStringSequenceMaxSizeSerialized(0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0), JIX_CDR_SIZE_UNBOUNDED);
    EXPECT_EQ(JIXCdrType_getStringArrayMaxSizeSerialized(0, 2, 0xFFFFFFFFu, 0), JIX_CDR_SIZE_UNBOUNDED);
}

TEST(CdrSizeTest, StringMaximumsMatchTheFormulas)
{
    EXPECT_EQ(JIXCdrType_getStringArrayMaxSizeSerialized(1, 2, 5, 0), 24u);
    EXPECT_EQ(JIXCdrType_getStringSequenceMaxSizeSerialized(1, 2, 5, 0), 28u);
    EXPECT_EQ(JIXCdrType_getStringSequenceMaxSizeSerialized(1, 0, 5, 0), 7u);
    EXPECT_EQ(JIXCdrType_getStringArrayMaxSizeSerialized(1, 0, 5, 0), 0u);
    EXPECT_EQ(JIXCdrType_getStringArrayMaxSizeSerialized(2, 3, 4, 1), 2u + 20 * 3);
    EXPECT_EQ(JIXCdrType_getStringSequenceMaxSizeSerialized(0, 2, 4, 1), 4u + 40);
}

/* Sizes match what the serializer writes, over generated cases. */
TEST(CdrSizeTest, SizesMatchTheSerializer)
{
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 200; ++round) {
        const int wide = static_cast<int>(next() & 1);
        const uint32_t count = next() % 6;
        const uint32_t start = next() % 8;
        std::vector<std::vector<char>> texts(count);
        std::vector<std::vector<uint32_t>> wides(count);
        std::vector<const void *> entries(count);
        std::vector<const void *const *> slots(count);
        uint32_t maximum = 1;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t length = next() % 9;
            texts[i].assign(length + 1, 0);
            wides[i].assign(length + 1, 0);
            for (uint32_t k = 0; k < length; ++k) {
                texts[i][k] = static_cast<char>('a' + k);
                wides[i][k] = 0x100 + k;
            }
            if (wide) {
                entries[i] = wides[i].data();
            } else {
                entries[i] = (next() % 4 == 0) ? nullptr : texts[i].data();
            }
            slots[i] = &entries[i];
            if (length + 1 > maximum) maximum = length + 1;
        }
        std::vector<char> buffer(512);
        JIXCdrStream s;
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, buffer.data(), 512);
        s.position += start;
        ASSERT_TRUE(JIXCdrStream_serializeStringArray(&s, entries.data(), count, maximum, wide));
        const uint32_t arrayWritten = static_cast<uint32_t>(s.position - buffer.data()) - start;
        EXPECT_EQ(JIXCdrType_getStringArraySerializedSize(start, count, entries.data(), wide), arrayWritten)
            << "round " << round;
        EXPECT_EQ(JIXCdrType_getStringPointerArraySerializedSize(start, count, slots.data(), wide), arrayWritten);
        EXPECT_LE(arrayWritten, JIXCdrType_getStringArrayMaxSizeSerialized(start, count, maximum, wide));

        s.position = buffer.data() + start;
        ASSERT_TRUE(JIXCdrStream_serializeStringSequence(&s, entries.data(), count, count, maximum, wide));
        const uint32_t seqWritten = static_cast<uint32_t>(s.position - buffer.data()) - start;
        EXPECT_EQ(JIXCdrStream_getStringSequenceSerializedSize(start, entries.data(), count, wide), seqWritten)
            << "round " << round;
        EXPECT_EQ(JIXCdrStream_getStringPointerSequenceSerializedSize(start, slots.data(), count, wide), seqWritten);
        EXPECT_LE(seqWritten, JIXCdrType_getStringSequenceMaxSizeSerialized(start, count, maximum, wide));
    }
    const char *two[2] = {"ab", nullptr};
    EXPECT_EQ(JIXCdrType_getStringArraySerializedSize(0, 2, two, 0), 12u);
}

struct Pair {
    int16_t a;
    int64_t b;
};

int serializePair(void *, const void *sample, JIXCdrStream *stream, int,
                  uint16_t, int, void *)
{
    const Pair *p = static_cast<const Pair *>(sample);
    return JIXCdrStream_serializeShort(stream, &p->a) &&
           JIXCdrStream_serializeLongLong(stream, &p->b);
}

TEST(CdrSizeTest, RecordSequenceSizeMatchesTheSerializer)
{
    const Pair pairs[4] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    const Pair *pointers[4] = {&pairs[0], &pairs[1], &pairs[2], &pairs[3]};
    for (uint32_t start = 0; start < 8; ++start) {
        for (uint32_t count = 0; count <= 4; ++count) {
            char buffer[128];
            JIXCdrStream s;
            JIXCdrStream_init(&s);
            JIXCdrStream_attachBuffer(&s, buffer, sizeof buffer);
            s.position += start;
            ASSERT_TRUE(JIXCdrStream_serializeNonPrimitiveSequence(
                &s, pairs, count, 4, sizeof(Pair), serializePair, 0, 1, 1, nullptr, nullptr));
            const uint32_t written = static_cast<uint32_t>(s.position - buffer) - start;
            EXPECT_EQ(JIXCdrStream_getNonPrimitiveSequenceSerializedSize(
                          start, count, sizeof(Pair), [](void *, int, uint16_t, uint32_t a, const void *) {
                              Counter c;
                              return shortThenLong(&c, 0, 0, a);
                          }, 0, 1, pairs, nullptr),
                      written)
                << start << " " << count;
            EXPECT_EQ(JIXCdrStream_getNonPrimitivePointerSequenceSerializedSize(
                          start, count, 0, [](void *, int, uint16_t, uint32_t a, const void *) {
                              Counter c;
                              return shortThenLong(&c, 0, 0, a);
                          }, 0, 1, reinterpret_cast<const void *const *>(pointers), nullptr),
                      written);
            Counter c;
            EXPECT_EQ(JIXCdrType_getNonPrimitiveSequenceMaxSizeSerialized(start, count, shortThenLong, 0, 1, &c),
                      written);
        }
    }
}

/* Deserialized size callback: each element is 4 octets on the wire and 12
 * octets of hanging data. */
int elementDesSize(void *calls, uint32_t *size, int, int, uint32_t, int counted,
                   JIXCdrStream *stream, void *)
{
    ++*static_cast<int *>(calls);
    EXPECT_EQ(counted, 1);
    *size = 12;
    return JIXCdrStream_skipPrimitiveArray(stream, 1, 6);
}

TEST(CdrSizeTest, DeserializedSizeOfARecordSequence)
{
    uint8_t bytes[16] = {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, reinterpret_cast<char *>(bytes), 16);
    int calls = 0;
    uint32_t size = 0;
    ASSERT_TRUE(JIXCdrStream_getNonPrimitiveSequenceDeserializedSize(
        &calls, &size, elementDesSize, 16, 5, &s, nullptr));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(size, (8u - 5) + 3 * 16 + 3 * 12);

    JIXCdrStream_attachBuffer(&s, reinterpret_cast<char *>(bytes), 16);
    EXPECT_FALSE(JIXCdrStream_getNonPrimitiveSequenceDeserializedSize_ex(
        &calls, &size, elementDesSize, 16, 5, 2, &s, nullptr)) << "above the maximum";

    uint8_t empty[4] = {0, 0, 0, 0};
    JIXCdrStream_attachBuffer(&s, reinterpret_cast<char *>(empty), 4);
    calls = 0;
    ASSERT_TRUE(JIXCdrStream_getNonPrimitiveSequenceDeserializedSize(
        &calls, &size, elementDesSize, 16, 5, &s, nullptr));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(calls, 0);
}

/* Regression: huge received lengths are refused before any callback. */
TEST(CdrSizeTest, DeserializedSizeRefusesHugeLengths)
{
    for (uint32_t n : {0xFFFFFFFFu, 0x40000001u, 13u}) {
        uint8_t bytes[16] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                             static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
        JIXCdrStream s;
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, reinterpret_cast<char *>(bytes), 16);
        int calls = 0;
        uint32_t size = 99;
        EXPECT_FALSE(JIXCdrStream_getNonPrimitiveSequenceDeserializedSize(
            &calls, &size, elementDesSize, 16, 0, &s, nullptr)) << n;
        EXPECT_EQ(calls, 0) << n;

        char memory[64];
        REDABufferManager manager = {64, memory, memory, 0};
        JIXCdrStream_attachBuffer(&s, reinterpret_cast<char *>(bytes), 16);
        void *elements = &manager;
        uint32_t length = 0;
        EXPECT_FALSE(JIXCdrStream_initializeDesBufferPointersFromStreamInNonPrimitiveSeq(
            nullptr, &elements, &length,
            [](void *, void *, int, int, REDABufferManager *, JIXCdrStream *, void *) { return 1; },
            16, &manager, &s, nullptr)) << n;
        EXPECT_EQ(elements, nullptr);
        EXPECT_EQ(manager.current, memory) << "nothing carved";
    }
    /* a length that fits the stream but whose array passes 32 bits */
    char memory[64];
    REDABufferManager manager = {64, memory, memory, 0};
    void *elements = nullptr;
    const uint8_t source[4] = {};
    EXPECT_FALSE(JIXCdrStream_initializeDesBufferPointersFromSampleInNonPrimitiveSeq(
        nullptr, &elements, source, 0x40000001u,
        [](void *, void *, REDABufferManager *, const void *) { return 1; }, 16, &manager));
    EXPECT_EQ(manager.current, memory);
}

TEST(CdrSizeTest, PlacementCarvesTheElementArray)
{
    alignas(8) char memory[128];
    REDABufferManager manager = {128, memory + 1, memory + 1, 0};
    const int32_t sources[3] = {7, 8, 9};
    void *elements = nullptr;
    ASSERT_TRUE(JIXCdrStream_initializeDesBufferPointersFromSampleInNonPrimitiveSeq(
        nullptr, &elements, sources, 3,
        [](void *, void *element, REDABufferManager *, const void *source) {
            std::memcpy(element, source, 4);
            return 1;
        },
        4, &manager));
    ASSERT_NE(elements, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(elements) % 8, 0u);
    EXPECT_EQ(static_cast<int32_t *>(elements)[2], 9);

    REDABufferManager small = {8, memory, memory, 0};
    EXPECT_FALSE(JIXCdrStream_initializeDesBufferPointersFromSampleInNonPrimitiveSeq(
        nullptr, &elements, sources, 3,
        [](void *, void *, REDABufferManager *, const void *) { return 1; }, 4, &small));
    EXPECT_EQ(small.errorCount, 1);

    EXPECT_TRUE(JIXCdrStream_initializeDesBufferPointersFromSampleInNonPrimitiveSeq(
        nullptr, &elements, sources, 0,
        [](void *, void *, REDABufferManager *, const void *) { return 1; }, 4, &small));
    EXPECT_EQ(elements, nullptr);

    uint8_t bytes[12] = {2, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0};
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, reinterpret_cast<char *>(bytes), 12);
    uint32_t length = 0;
    manager.current = manager.buffer;
    ASSERT_TRUE(JIXCdrStream_initializeDesBufferPointersFromStreamInNonPrimitiveSeq(
        nullptr, &elements, &length,
        [](void *, void *element, int, int, REDABufferManager *, JIXCdrStream *stream, void *) {
            return JIXCdrStream_deserializeLong(stream, static_cast<int32_t *>(element));
        },
        4, &manager, &s, nullptr));
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(static_cast<int32_t *>(elements)[1], 6);
}

}  // namespace

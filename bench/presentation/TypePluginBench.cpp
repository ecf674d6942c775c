/* The writer's serialization buffers and the parameter-list helpers against
 * the standard alternatives:
 *   - getBuffer / returnBuffer of 1008-octet pool buffers beside
 *     posix_memalign / free of blocks of that size (goal: at most 0.7x);
 *   - writing and reading a list of 20 parameters with the helpers beside a
 *     hand-written encoder and decoder of the same octets, which knows every
 *     length in advance and copies each field with memcpy (goal: at most
 *     2x); the read through the value walk the discovery plug-ins read
 *     with, and as variants through the callback and with the reader
 *     inlined into the stream walk; beside them, the reader's parameter
 *     function alone, called through its pointer on each value as the
 *     callback form does. */
#include "presentation/ParameterList.h"
#include "presentation/TypePluginDefault.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

/* ------------------------------------------------------------------------
 * Writer buffers */

uint32_t maxSize(PRESTypePluginEndpointData, int, uint16_t, uint32_t)
{
    return 1004; /* with the 4-octet header: 1008-octet pool buffers */
}

void BM_TypePluginGetBuffer(benchmark::State &state)
{
    PRESTypePluginAttributeList none = {0, nullptr};
    PRESTypePluginEndpointInfo info;
    std::memset(&info, 0, sizeof info);
    info.endpointKind = PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER;
    info.initialSamples = 64;
    info.maxSamples = -1;
    info.maxDataBytesPerBatch = -1;
    info.properties = none;
    PRESTypePluginDefaultEndpointData *data =
        PRESTypePluginDefaultEndpointData_new(nullptr, &info, nullptr, nullptr, nullptr, nullptr);
    if (data == nullptr ||
        !PRESTypePluginDefaultEndpointData_createWriterPool(data, &info, maxSize, nullptr,
                                                            nullptr, nullptr)) {
        state.SkipWithError("no writer pool");
        return;
    }
    for (auto _ : state) {
        REDABuffer buffer = {0, nullptr};
        PRESTypePluginDefaultEndpointData_getBuffer(data, &buffer, 1, nullptr);
        benchmark::DoNotOptimize(buffer.pointer);
        PRESTypePluginDefaultEndpointData_returnBuffer(data, &buffer, 1);
    }
    PRESTypePluginDefaultEndpointData_delete(data);
}
BENCHMARK(BM_TypePluginGetBuffer);

void BM_TypePluginGetBuffer_Baseline(benchmark::State &state)
{
    for (auto _ : state) {
        void *block = nullptr;
        if (posix_memalign(&block, 8, 1008) != 0) state.SkipWithError("no memory");
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}
BENCHMARK(BM_TypePluginGetBuffer_Baseline);

/* ------------------------------------------------------------------------
 * Parameter lists: 16 uint32 values, 2 uint64 values and 2 strings of 11
 * characters, then the sentinel (196 octets). */

constexpr int kWords = 16;
constexpr int kLongs = 2;
constexpr int kStrings = 2;
constexpr int kListSize = kWords * 8 + kLongs * 12 + kStrings * 20 + 4;

struct Announcement {
    uint32_t words[kWords];
    uint64_t longs[kLongs];
    char strings[kStrings][16];
};

Announcement sampleAnnouncement()
{
    Announcement a = {};
    for (int i = 0; i < kWords; ++i) a.words[i] = 0x1000u + static_cast<uint32_t>(i);
    for (int i = 0; i < kLongs; ++i) a.longs[i] = 0x100000000ull + static_cast<uint64_t>(i);
    for (int i = 0; i < kStrings; ++i) {
        std::memcpy(a.strings[i], "topic_name_", 12);
        a.strings[i][10] = static_cast<char>('a' + i);
    }
    return a;
}

int writeParameters(void *, const void *sample, JIXCdrStream *stream, int, uint16_t, int, void *)
{
    const Announcement *a = static_cast<const Announcement *>(sample);
    for (int i = 0; i < kWords; ++i) {
        if (!PRESTypePlugin_serializePrimitiveParameter(stream, &a->words[i],
                                                        JIX_CDR_PRIMITIVE_UNSIGNED_LONG,
                                                        static_cast<uint16_t>(0x10 + i))) {
            return 0;
        }
    }
    for (int i = 0; i < kLongs; ++i) {
        if (!PRESTypePlugin_serializePrimitiveParameter(stream, &a->longs[i],
                                                        JIX_CDR_PRIMITIVE_UNSIGNED_LONG_LONG,
                                                        static_cast<uint16_t>(0x30 + i))) {
            return 0;
        }
    }
    for (int i = 0; i < kStrings; ++i) {
        if (!PRESTypePlugin_serializeStringParameter(stream, a->strings[i], 256,
                                                     static_cast<uint16_t>(0x40 + i))) {
            return 0;
        }
    }
    return 1;
}

/* writeParameters through one cursor for the whole run. */
int writeParametersWithCursor(void *, const void *sample, JIXCdrStream *stream, int, uint16_t,
                              int, void *)
{
    const Announcement *a = static_cast<const Announcement *>(sample);
    PRESParameterListWriter w;
    PRESParameterListWriter_init(&w, stream);
    int ok = 1;
    for (int i = 0; ok && i < kWords; ++i) {
        ok = PRESParameterListWriter_primitive(&w, &a->words[i], JIX_CDR_PRIMITIVE_UNSIGNED_LONG,
                                               static_cast<uint16_t>(0x10 + i));
    }
    for (int i = 0; ok && i < kLongs; ++i) {
        ok = PRESParameterListWriter_primitive(&w, &a->longs[i],
                                               JIX_CDR_PRIMITIVE_UNSIGNED_LONG_LONG,
                                               static_cast<uint16_t>(0x30 + i));
    }
    for (int i = 0; ok && i < kStrings; ++i) {
        ok = PRESParameterListWriter_string(&w, a->strings[i], 256,
                                            static_cast<uint16_t>(0x40 + i));
    }
    PRESParameterListWriter_finish(&w);
    return ok;
}

/* The whole list as one run (PRESTypePlugin_serializeParameterSequenceRun)
 * with the given string lengths: its size added up first, the room checked
 * once, then every header and value written unchecked in the stream's byte
 * order. */
inline __attribute__((always_inline)) int writeRunOfLengths(JIXCdrStream *stream,
                                                            const Announcement *a,
                                                            const size_t *lengths)
{
    return PRESTypePlugin_serializeParameterSequenceRun(stream, [&](auto &out) {
        for (int i = 0; i < kWords; ++i) {
            out.primitive(&a->words[i], JIX_CDR_PRIMITIVE_UNSIGNED_LONG,
                          static_cast<uint16_t>(0x10 + i));
        }
        for (int i = 0; i < kLongs; ++i) {
            out.primitive(&a->longs[i], JIX_CDR_PRIMITIVE_UNSIGNED_LONG_LONG,
                          static_cast<uint16_t>(0x30 + i));
        }
        for (int i = 0; i < kStrings; ++i) {
            out.string(a->strings[i], lengths[i], 256, static_cast<uint16_t>(0x40 + i));
        }
    });
}

/* The run with the string lengths measured on every write, as the other
 * forms measure theirs. */
int writeListAsRun(JIXCdrStream *stream, const Announcement *a)
{
    size_t lengths[kStrings];
    for (int i = 0; i < kStrings; ++i) lengths[i] = std::strlen(a->strings[i]);
    return writeRunOfLengths(stream, a, lengths);
}

/* The lengths of the sample announcement's strings, measured once: the
 * run of known lengths writes with them, as the hand-written encoder knows
 * its lengths in advance. (Kept beside the announcement, not in it: the
 * read rows compare what they read with the whole record.) */
const struct KnownStringLengths {
    size_t of[kStrings];
    KnownStringLengths()
    {
        const Announcement a = sampleAnnouncement();
        for (int i = 0; i < kStrings; ++i) of[i] = std::strlen(a.strings[i]);
    }
} kKnownStringLengths;

/* The run with every string length known in advance. */
int writeListAsRunOfKnownLengths(JIXCdrStream *stream, const Announcement *a)
{
    return writeRunOfLengths(stream, a, kKnownStringLengths.of);
}

/* One value of the list into a; unknown ids are skipped. Returns: 0 when
 * the value does not read. */
inline int readValue(Announcement *a, JIXCdrStream *stream, uint32_t id)
{
    if (id >= 0x10 && id < 0x10 + kWords) {
        return JIXCdrStream_deserializeUnsignedLong(stream, &a->words[id - 0x10]);
    } else if (id >= 0x30 && id < 0x30 + kLongs) {
        return JIXCdrStream_deserializeUnsignedLongLong(stream, &a->longs[id - 0x30]);
    } else if (id >= 0x40 && id < 0x40 + kStrings) {
        return JIXCdrStream_deserializeString(stream, a->strings[id - 0x40], 16);
    }
    return 1;
}

/* readValue on the value view of PRESTypePlugin_walkParameterValues. */
template <typename Value>
inline int readValueOf(Announcement *a, const Value &value, uint32_t id)
{
    if (id >= 0x10 && id < 0x10 + kWords) {
        return value.readUnsignedLong(&a->words[id - 0x10]);
    } else if (id >= 0x30 && id < 0x30 + kLongs) {
        return value.readUnsignedLongLong(&a->longs[id - 0x30]);
    } else if (id >= 0x40 && id < 0x40 + kStrings) {
        return value.readString(a->strings[id - 0x40], 16);
    }
    return 1;
}

void readParameter(void *, int32_t *result, void *sample, JIXCdrStream *stream, uint32_t id,
                   uint32_t, int32_t, int32_t, void *)
{
    if (!readValue(static_cast<Announcement *>(sample), stream, id)) *result = 0;
}

/* The hand-written form: every header and length known in advance. */
char *putHeader(char *p, uint16_t id, uint16_t length)
{
    std::memcpy(p, &id, 2);
    std::memcpy(p + 2, &length, 2);
    return p + 4;
}

size_t writeByHand(const Announcement &a, char *out)
{
    char *p = out;
    for (int i = 0; i < kWords; ++i) {
        p = putHeader(p, static_cast<uint16_t>(0x10 + i), 4);
        std::memcpy(p, &a.words[i], 4);
        p += 4;
    }
    for (int i = 0; i < kLongs; ++i) {
        p = putHeader(p, static_cast<uint16_t>(0x30 + i), 8);
        std::memcpy(p, &a.longs[i], 8);
        p += 8;
    }
    for (int i = 0; i < kStrings; ++i) {
        p = putHeader(p, static_cast<uint16_t>(0x40 + i), 16);
        const uint32_t length = 12;
        std::memcpy(p, &length, 4);
        std::memcpy(p + 4, a.strings[i], 12);
        p += 16;
    }
    p = putHeader(p, 1, 0);
    return static_cast<size_t>(p - out);
}

int readByHand(const char *in, size_t size, Announcement *a)
{
    const char *p = in;
    const char *const end = in + size;
    for (;;) {
        if (end - p < 4) return 0;
        uint16_t id, length;
        std::memcpy(&id, p, 2);
        std::memcpy(&length, p + 2, 2);
        p += 4;
        if (id == 1) return 1;
        if (end - p < length) return 0;
        /* Each value is checked against its declared length, as the
         * stream's readers check theirs: a short value, or a string length
         * beyond the value or the field, fails; a string's last octet is
         * stored as its zero, and length 0 reads the empty string. */
        if (id >= 0x10 && id < 0x10 + kWords) {
            if (length < 4) return 0;
            std::memcpy(&a->words[id - 0x10], p, 4);
        } else if (id >= 0x30 && id < 0x30 + kLongs) {
            if (length < 8) return 0;
            std::memcpy(&a->longs[id - 0x30], p, 8);
        } else if (id >= 0x40 && id < 0x40 + kStrings) {
            uint32_t n;
            if (length < 4) return 0;
            std::memcpy(&n, p, 4);
            if (n > length - 4u || n > sizeof a->strings[0]) return 0;
            char *const string = a->strings[id - 0x40];
            if (n == 0) {
                string[0] = 0;
            } else {
                std::memcpy(string, p + 4, n);
                string[n - 1] = 0;
            }
        }
        p += length;
    }
}

/* Writes the list with write(stream, announcement), then checks its octets
 * against the hand-written ones. */
template <typename Write>
void writeList(benchmark::State &state, Write write)
{
    const Announcement a = sampleAnnouncement();
    alignas(8) char buffer[512];
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, buffer, sizeof buffer);
    for (auto _ : state) {
        JIXCdrStream_resetPosition(&s);
        if (!write(&s, &a)) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(buffer);
    }
    alignas(8) char byHand[512];
    if (JIXCdrStream_getCurrentPositionOffset(&s) != kListSize) state.SkipWithError("size");
    if (writeByHand(a, byHand) != kListSize || std::memcmp(byHand, buffer, kListSize) != 0) {
        state.SkipWithError("the octets differ from the hand-written ones");
    }
}

/* writeList through PRESTypePlugin_serializeParameterSequence and
 * parameters. */
void writeListOf(benchmark::State &state, PRESTypePluginSerializeParametersFunction parameters)
{
    writeList(state, [parameters](JIXCdrStream *s, const Announcement *a) {
        return PRESTypePlugin_serializeParameterSequence(s, a, parameters, 0, 0, 1, nullptr,
                                                         nullptr);
    });
}

void BM_ParameterListWrite(benchmark::State &state)
{
    writeListOf(state, writeParameters);
}
BENCHMARK(BM_ParameterListWrite);

/* The same list with the parameters written through one cursor
 * (PRESParameterListWriter), beside the same baseline. */
void BM_ParameterListWrite_Cursor(benchmark::State &state)
{
    writeListOf(state, writeParametersWithCursor);
}
BENCHMARK(BM_ParameterListWrite_Cursor);

/* The same list written as one run, sentinel included: with the string
 * lengths measured on every write, and known in advance. */
template <int (*write)(JIXCdrStream *, const Announcement *)>
void writeListRow(benchmark::State &state)
{
    writeList(state, write);
}
BENCHMARK(writeListRow<writeListAsRun>)->Name("BM_ParameterListWrite_Run");
BENCHMARK(writeListRow<writeListAsRunOfKnownLengths>)
    ->Name("BM_ParameterListWrite_RunOfKnownLengths");

void BM_ParameterListWrite_Baseline(benchmark::State &state)
{
    Announcement a = sampleAnnouncement(); /* not const: DoNotOptimize(&a) makes its contents opaque */
    alignas(8) char buffer[512];
    size_t size = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&a);
        size = writeByHand(a, buffer);
        benchmark::DoNotOptimize(buffer);
    }
    /* The two encoders must agree octet for octet. */
    alignas(8) char ours[512];
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, ours, sizeof ours);
    PRESTypePlugin_serializeParameterSequence(&s, &a, writeParameters, 0, 0, 1, nullptr, nullptr);
    if (size != kListSize || std::memcmp(ours, buffer, size) != 0) {
        state.SkipWithError("the hand-written octets differ");
    }
}
BENCHMARK(BM_ParameterListWrite_Baseline);

/* Reads the hand-written list with read(stream, out), then checks what it
 * read against the announcement. */
template <typename Read>
void readList(benchmark::State &state, Read read)
{
    const Announcement a = sampleAnnouncement();
    alignas(8) char buffer[512];
    const size_t size = writeByHand(a, buffer);
    Announcement out = {};
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, buffer, static_cast<int>(size));
    for (auto _ : state) {
        JIXCdrStream_resetPosition(&s);
        if (!read(&s, &out)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(&out);
    }
    if (std::memcmp(&out, &a, sizeof a) != 0) state.SkipWithError("read differs");
}

/* The read as the discovery plug-ins read their lists: the value walk
 * (PRESTypePlugin_walkParameterValues), each value read through its view. */
void BM_ParameterListRead(benchmark::State &state)
{
    readList(state, [](JIXCdrStream *s, Announcement *out) {
        return PRESTypePlugin_walkParameterValues(
            s, [&](const auto &value, uint32_t id) { return readValueOf(out, value, id); });
    });
}
BENCHMARK(BM_ParameterListRead);

/* The same read through the function-pointer form
 * (PRESTypePlugin_deserializeParameterSequence and a callback per value),
 * beside the same baseline. */
void BM_ParameterListRead_Callback(benchmark::State &state)
{
    readList(state, [](JIXCdrStream *s, Announcement *out) {
        return PRESTypePlugin_deserializeParameterSequence(out, s, nullptr, readParameter, 0, 0,
                                                           nullptr, nullptr);
    });
}
BENCHMARK(BM_ParameterListRead_Callback);

/* The same read with the reader known at the call site on a stream
 * narrowed to each value (PRESTypePlugin_walkParameterSequence), beside
 * the same baseline. */
void BM_ParameterListRead_Inline(benchmark::State &state)
{
    readList(state, [](JIXCdrStream *s, Announcement *out) {
        return PRESTypePlugin_walkParameterSequence(
            s, [&](JIXCdrStream *value, uint32_t id, uint32_t) {
                return readValue(out, value, id);
            });
    });
}
BENCHMARK(BM_ParameterListRead_Inline);

void BM_ParameterListRead_Baseline(benchmark::State &state)
{
    const Announcement a = sampleAnnouncement();
    alignas(8) char buffer[512];
    const size_t size = writeByHand(a, buffer);
    Announcement out = {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(buffer);
        if (!readByHand(buffer, size, &out)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(&out);
    }
    if (std::memcmp(&out, &a, sizeof a) != 0) state.SkipWithError("read differs");
}
BENCHMARK(BM_ParameterListRead_Baseline);

/* The part of the read that the interface leaves to the type: the 20
 * calls of the benchmark's parameter function, through a pointer, each on
 * a stream already narrowed to its value. No header is read and nothing is
 * bounded; it is the floor under BM_ParameterListRead_Callback. */
void BM_ParameterListRead_CallbacksOnly(benchmark::State &state)
{
    const Announcement a = sampleAnnouncement();
    alignas(8) char buffer[512];
    const size_t size = writeByHand(a, buffer);
    /* Each value's offset, id and length, from the list. */
    struct Value {
        int32_t offset;
        uint32_t id;
        uint32_t length;
    } values[kWords + kLongs + kStrings];
    int count = 0;
    for (size_t at = 0; at + 4 <= size;) {
        uint16_t id, length;
        std::memcpy(&id, buffer + at, 2);
        std::memcpy(&length, buffer + at + 2, 2);
        if (id == 1) break;
        values[count++] = {static_cast<int32_t>(at + 4), id, length};
        at += 4 + length;
    }
    PRESTypePluginDeserializeParameterFunction parameter = readParameter;
    Announcement out = {};
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    for (auto _ : state) {
        benchmark::DoNotOptimize(parameter);
        for (int i = 0; i < count; ++i) {
            char *const value = buffer + values[i].offset;
            s.buffer = value;
            s.position = value;
            s.bufferLength = static_cast<int32_t>(values[i].length);
            /* Its own store, as the list reader does (a 16-octet store
             * merged with buffer's would stall the callback's load). */
            __atomic_store_n(&s.alignmentOrigin, value, __ATOMIC_RELAXED);
            int32_t result = 1;
            parameter(nullptr, &result, &out, &s, values[i].id, values[i].length, 0, 0, nullptr);
            if (result == 0) state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(&out);
    }
    if (count != kWords + kLongs + kStrings || std::memcmp(&out, &a, sizeof a) != 0) {
        state.SkipWithError("read differs");
    }
}
BENCHMARK(BM_ParameterListRead_CallbacksOnly);

}  // namespace

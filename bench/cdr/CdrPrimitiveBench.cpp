/* CDR primitives against what a hand-written program would do with the same
 * bytes. Rows pair by name (see scripts/bench-ratios): BM_<Thing>_Baseline is
 * the standard alternative of every BM_<Thing>_<Variant>.
 *
 * Arrays (argument: octets per call, 64 B, 4 KB, 64 KB) compare with memcpy
 * of the same octets. Source and destination are separate page-aligned
 * allocations whose addresses differ by half a page modulo 4 KB: a
 * destination a few octets after the source makes every load look like it
 * depends on the store just before it (4 KB aliasing) and memcpy itself then
 * slows by an order of magnitude, which would flatter every ratio.
 *
 * Per-value rows write a record's members one call each, as generated code
 * does. The cursor rows (the reserve-once form made for that code) pair
 * with a hand-written writer with one room check and a local pointer (for
 * the mixed record, one that also aligns each member at run time, as a
 * record at an arbitrary offset needs); the stream rows, whose every call
 * checks room and alignment and may fail, with a hand-written writer that
 * does the same per value. */
#include "cdr/CdrPrimitive.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kPage = 4096;

/* Two page-aligned areas of at least octets each: source at the start of
 * its page, destination half a page in. */
struct Areas {
    char *sourceBlock;
    char *destinationBlock;
    char *source;
    char *destination;
    explicit Areas(size_t octets)
    {
        const size_t size = (octets + 2 * kPage) & ~(kPage - 1);
        sourceBlock = static_cast<char *>(std::aligned_alloc(kPage, size));
        destinationBlock = static_cast<char *>(std::aligned_alloc(kPage, size));
        source = sourceBlock;
        destination = destinationBlock + kPage / 2;
        for (size_t i = 0; i < octets; ++i) {
            source[i] = static_cast<char>(i * 2654435761u >> 13);
        }
        std::memset(destination, 0, octets);
    }
    ~Areas()
    {
        std::free(sourceBlock);
        std::free(destinationBlock);
    }
    Areas(const Areas &) = delete;
    Areas &operator=(const Areas &) = delete;
};

void setBytes(benchmark::State &state, size_t octets)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(octets));
}

/* A hand-written checked writer: what each stream call must do for a value
 * (align from the origin, zeroing the padding; check the room, the call
 * failing when the value does not fit; store in the byte order chosen at
 * run time; advance), inlined, its state in locals. The baseline of the
 * stream rows: the unchecked writers above check the room once, so the
 * compiler turns their per-value loop into a single memcpy of the array. */
struct CheckedWriter {
    char *origin;
    char *position;
    char *end;
    bool swap; /* run-time byte order */
    template <typename T>
    bool put(const T &value)
    {
        constexpr size_t kAlign = sizeof(T);
        const size_t offset = static_cast<size_t>(position - origin);
        const size_t aligned = (offset + kAlign - 1) & ~(kAlign - 1);
        if (static_cast<size_t>(end - origin) < aligned + sizeof(T)) return false;
        store(offset, aligned, value);
        return true;
    }
    /* put without the room check: the caller checked once for a record. */
    template <typename T>
    void putUnchecked(const T &value)
    {
        constexpr size_t kAlign = sizeof(T);
        const size_t offset = static_cast<size_t>(position - origin);
        store(offset, (offset + kAlign - 1) & ~(kAlign - 1), value);
    }
    template <typename T>
    void store(size_t offset, size_t aligned, const T &value)
    {
        for (size_t i = offset; i < aligned; ++i) origin[i] = 0;
        char *const p = origin + aligned;
        if (swap) {
            const char *v = reinterpret_cast<const char *>(&value);
            for (size_t i = 0; i < sizeof(T); ++i) p[i] = v[sizeof(T) - 1 - i];
        } else {
            std::memcpy(p, &value, sizeof(T));
        }
        position = p + sizeof(T);
    }
};

/* A checked writer over octets at destination, in host order (the flag
 * opaque to the compiler, as a stream's is). */
CheckedWriter checkedWriter(char *destination, size_t octets)
{
    bool swap = false;
    benchmark::DoNotOptimize(swap);
    return CheckedWriter{destination, destination, destination + octets, swap};
}

/* memcpy of the argument's octets, source to destination. */
void memcpyOctets(benchmark::State &state)
{
    const size_t octets = static_cast<size_t>(state.range(0));
    Areas areas(octets);
    for (auto _ : state) {
        benchmark::DoNotOptimize(areas.destination);
        std::memcpy(areas.destination, areas.source, octets);
        benchmark::ClobberMemory();
    }
    setBytes(state, octets);
}

/* Serializes (values in source, stream over destination) or deserializes
 * (stream over source, values into destination) the argument's octets of
 * kind as one array call. */
template <int Kind>
void primitiveArray(benchmark::State &state, int swap, bool write)
{
    const size_t octets = static_cast<size_t>(state.range(0));
    const uint32_t count = static_cast<uint32_t>(
        octets / static_cast<size_t>(JIXCdrPrimitiveType_getSize(Kind)));
    Areas areas(octets);
    char *const wire = write ? areas.destination : areas.source;
    char *const values = write ? areas.source : areas.destination;
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, wire, static_cast<int>(octets));
    stream.swapBytes = swap;
    for (auto _ : state) {
        JIXCdrStream_resetPosition(&stream);
        if (write) {
            benchmark::DoNotOptimize(JIXCdrStream_serializePrimitiveArray(
                &stream, values, count, Kind));
        } else {
            benchmark::DoNotOptimize(JIXCdrStream_deserializePrimitiveArray(
                &stream, values, count, Kind));
        }
        benchmark::ClobberMemory();
    }
    if (JIXCdrStream_getCurrentPositionOffset(&stream) !=
        static_cast<int32_t>(octets)) {
        state.SkipWithError("array call failed");
    }
    setBytes(state, octets);
}

void BM_CdrLong_Baseline(benchmark::State &state) { memcpyOctets(state); }
void BM_CdrLong_Serialize(benchmark::State &state)
{
    primitiveArray<JIX_CDR_PRIMITIVE_LONG>(state, 0, true);
}
void BM_CdrLong_SerializeSwapped(benchmark::State &state)
{
    primitiveArray<JIX_CDR_PRIMITIVE_LONG>(state, 1, true);
}
void BM_CdrLong_Deserialize(benchmark::State &state)
{
    primitiveArray<JIX_CDR_PRIMITIVE_LONG>(state, 0, false);
}
void BM_CdrLong_DeserializeSwapped(benchmark::State &state)
{
    primitiveArray<JIX_CDR_PRIMITIVE_LONG>(state, 1, false);
}
void BM_CdrDouble_Baseline(benchmark::State &state) { memcpyOctets(state); }
void BM_CdrDouble_Serialize(benchmark::State &state)
{
    primitiveArray<JIX_CDR_PRIMITIVE_DOUBLE>(state, 0, true);
}
void BM_CdrDouble_SerializeSwapped(benchmark::State &state)
{
    primitiveArray<JIX_CDR_PRIMITIVE_DOUBLE>(state, 1, true);
}
void BM_CdrDouble_DeserializeSwapped(benchmark::State &state)
{
    primitiveArray<JIX_CDR_PRIMITIVE_DOUBLE>(state, 1, false);
}
void BM_CdrShort_Baseline(benchmark::State &state) { memcpyOctets(state); }
void BM_CdrShort_Serialize(benchmark::State &state)
{
    primitiveArray<JIX_CDR_PRIMITIVE_SHORT>(state, 0, true);
}
void BM_CdrShort_SerializeSwapped(benchmark::State &state)
{
    primitiveArray<JIX_CDR_PRIMITIVE_SHORT>(state, 1, true);
}

/* ------------------------------------------------------------------------
 * One value per call: the argument is the number of int32 members. */

/* The hand-written writer: one room check, a local pointer, one memcpy per
 * value. */
void BM_CdrPerValueLong_Baseline(benchmark::State &state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    Areas areas(count * 4);
    const int32_t *values = reinterpret_cast<const int32_t *>(areas.source);
    char *const start = areas.destination;
    char *const end = start + count * 4;
    for (auto _ : state) {
        char *p = start;
        benchmark::DoNotOptimize(p);
        if (end - p < static_cast<ptrdiff_t>(count * 4)) break;
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(p, &values[i], 4);
            p += 4;
        }
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    setBytes(state, count * 4);
}

/* The checked writer of the stream rows: a room check, alignment and the
 * byte-order test per value. */
void BM_CdrPerValueLong_Stream_Baseline(benchmark::State &state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    Areas areas(count * 4);
    const int32_t *values = reinterpret_cast<const int32_t *>(areas.source);
    size_t written = 0;
    for (auto _ : state) {
        CheckedWriter w = checkedWriter(areas.destination, count * 4);
        for (size_t i = 0; i < count; ++i) {
            if (!w.put(values[i])) break;
        }
        written = static_cast<size_t>(w.position - w.origin);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    if (written != count * 4) state.SkipWithError("a value did not fit");
    setBytes(state, count * 4);
}

/* The stream form: one checked call per value. */
void BM_CdrPerValueLong_Stream(benchmark::State &state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    Areas areas(count * 4);
    const int32_t *values = reinterpret_cast<const int32_t *>(areas.source);
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, areas.destination,
                              static_cast<int>(count * 4));
    for (auto _ : state) {
        JIXCdrStream_resetPosition(&stream);
        for (size_t i = 0; i < count; ++i) {
            JIXCdrStream_serializeLong(&stream, &values[i]);
        }
        benchmark::ClobberMemory();
    }
    if (JIXCdrStream_getCurrentPositionOffset(&stream) !=
        static_cast<int32_t>(count * 4)) {
        state.SkipWithError("a value did not fit");
    }
    setBytes(state, count * 4);
}

/* The reserve-once form: one check per call of the loop, a local cursor. */
void BM_CdrPerValueLong_Cursor(benchmark::State &state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    Areas areas(count * 4);
    const int32_t *values = reinterpret_cast<const int32_t *>(areas.source);
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, areas.destination,
                              static_cast<int>(count * 4));
    for (auto _ : state) {
        JIXCdrStream_resetPosition(&stream);
        JIXCdrCursor cursor;
        if (!JIXCdrStream_reserveCursor(&stream, &cursor,
                                        static_cast<uint32_t>(count * 4))) {
            break;
        }
        /* The first member's alignment: from here on the compiler knows
         * every offset is a multiple of 4 and drops the padding code, as
         * it does between the members of a generated writer. */
        JIXCdrCursor_align(&cursor, 4);
        for (size_t i = 0; i < count; ++i) {
            JIXCdrCursor_serializeLong(&cursor, &values[i]);
        }
        JIXCdrStream_commitCursor(&stream, &cursor);
        benchmark::ClobberMemory();
    }
    if (JIXCdrStream_getCurrentPositionOffset(&stream) !=
        static_cast<int32_t>(count * 4)) {
        state.SkipWithError("the reservation failed");
    }
    setBytes(state, count * 4);
}

/* ------------------------------------------------------------------------
 * A record of mixed members (octet, short, long, double, long long, float;
 * 40 octets with padding), as generated code writes it: the argument is the
 * number of records per call. */

struct Mixed {
    uint8_t flag;
    int16_t small;
    int32_t id;
    double value;
    int64_t stamp;
    float ratio;
};
/* On the wire: flag @0, padding @1, small @2, id @4, value @8, stamp @16,
 * ratio @24, padding @28, a trailing uint64 zero @32: 40 octets. */
constexpr size_t kMixedWire = 40;

std::vector<Mixed> makeMixed(size_t count)
{
    std::vector<Mixed> v(count);
    for (size_t i = 0; i < count; ++i) {
        v[i] = Mixed{static_cast<uint8_t>(i), static_cast<int16_t>(i * 3),
                     static_cast<int32_t>(i * 7), i * 0.5,
                     static_cast<int64_t>(i) << 33, static_cast<float>(i)};
    }
    return v;
}

/* Hand-written little-endian writer of the same octets. */
void BM_CdrPerValueRecord_Baseline(benchmark::State &state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    const std::vector<Mixed> records = makeMixed(count);
    Areas areas(count * kMixedWire);
    char *const start = areas.destination;
    char *const end = start + count * kMixedWire;
    for (auto _ : state) {
        char *p = start;
        benchmark::DoNotOptimize(p);
        if (end - p < static_cast<ptrdiff_t>(count * kMixedWire)) break;
        for (const Mixed &m : records) {
            p[0] = static_cast<char>(m.flag);
            p[1] = 0;
            std::memcpy(p + 2, &m.small, 2);
            std::memcpy(p + 4, &m.id, 4);
            std::memcpy(p + 8, &m.value, 8);
            std::memcpy(p + 16, &m.stamp, 8);
            std::memcpy(p + 24, &m.ratio, 4);
            std::memset(p + 28, 0, 4);
            p += 32;
            std::memset(p, 0, 8);
            p += 8;
        }
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    setBytes(state, count * kMixedWire);
}

/* Writes the records of the argument's count through a hand-written
 * CheckedWriter, one call of write(writer, record) each (false: stop). */
template <typename Write>
void handWrittenRecords(benchmark::State &state, Write write)
{
    const size_t count = static_cast<size_t>(state.range(0));
    const std::vector<Mixed> records = makeMixed(count);
    Areas areas(count * kMixedWire);
    size_t written = 0;
    for (auto _ : state) {
        CheckedWriter w = checkedWriter(areas.destination, count * kMixedWire);
        for (const Mixed &m : records) {
            if (!write(w, m)) break;
        }
        written = static_cast<size_t>(w.position - w.origin);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    if (written != count * kMixedWire) state.SkipWithError("a record did not fit");
    setBytes(state, count * kMixedWire);
}

/* The checked writer of the stream rows, member by member, with the zero
 * padding the stream writes. */
void BM_CdrPerValueRecord_Stream_Baseline(benchmark::State &state)
{
    handWrittenRecords(state, [](CheckedWriter &w, const Mixed &m) {
        static const uint64_t zero = 0;
        return w.put(m.flag) && w.put(m.small) && w.put(m.id) && w.put(m.value) &&
               w.put(m.stamp) && w.put(m.ratio) && w.put(zero);
    });
}

/* What the cursor rows do, by hand: one room check per record, then each
 * member aligned from the origin at run time (a record may start at any
 * offset, so its members' padding is not known when the writer is
 * written), the padding zeroed and the byte order chosen at run time, the
 * state in locals. BM_CdrPerValueRecord_Baseline knows the offsets of a
 * record that starts 8-aligned and writes host order only, which no
 * writer of a record at an arbitrary place in a stream can. */
void BM_CdrPerValueRecord_Cursor_Baseline(benchmark::State &state)
{
    handWrittenRecords(state, [](CheckedWriter &w, const Mixed &m) {
        if (w.end - w.position < static_cast<ptrdiff_t>(kMixedWire)) return false;
        static const uint64_t zero = 0;
        w.putUnchecked(m.flag);
        w.putUnchecked(m.small);
        w.putUnchecked(m.id);
        w.putUnchecked(m.value);
        w.putUnchecked(m.stamp);
        w.putUnchecked(m.ratio);
        w.putUnchecked(zero);
        return true;
    });
}

template <typename Writer>
void mixedRecords(benchmark::State &state, Writer write)
{
    const size_t count = static_cast<size_t>(state.range(0));
    const std::vector<Mixed> records = makeMixed(count);
    Areas areas(count * kMixedWire);
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, areas.destination,
                              static_cast<int>(count * kMixedWire));
    stream.zeroPadding = 1;
    for (auto _ : state) {
        JIXCdrStream_resetPosition(&stream);
        for (const Mixed &m : records) {
            if (!write(&stream, m)) break;
        }
        benchmark::ClobberMemory();
    }
    if (JIXCdrStream_getCurrentPositionOffset(&stream) !=
        static_cast<int32_t>(count * kMixedWire)) {
        state.SkipWithError("a record did not fit");
    }
    setBytes(state, count * kMixedWire);
}

/* One checked stream call per member; the trailing uint64 (zero) is
 * 8-aligned with zero padding, as in the baseline. */
void BM_CdrPerValueRecord_Stream(benchmark::State &state)
{
    mixedRecords(state, [](JIXCdrStream *s, const Mixed &m) {
        static const uint64_t zero = 0;
        return JIXCdrStream_serializeOctet(s, &m.flag) &&
               JIXCdrStream_serializeShort(s, &m.small) &&
               JIXCdrStream_serializeLong(s, &m.id) &&
               JIXCdrStream_serializeDouble(s, &m.value) &&
               JIXCdrStream_serializeLongLong(s, &m.stamp) &&
               JIXCdrStream_serializeFloat(s, &m.ratio) &&
               JIXCdrStream_serializeUnsignedLongLong(s, &zero);
    });
}

/* One reservation per record, members through the cursor. */
void BM_CdrPerValueRecord_Cursor(benchmark::State &state)
{
    mixedRecords(state, [](JIXCdrStream *s, const Mixed &m) {
        JIXCdrCursor c;
        if (!JIXCdrStream_reserveCursor(s, &c, kMixedWire)) return false;
        static const uint64_t zero = 0;
        JIXCdrCursor_serializeOctet(&c, &m.flag);
        JIXCdrCursor_serializeShort(&c, &m.small);
        JIXCdrCursor_serializeLong(&c, &m.id);
        JIXCdrCursor_serializeDouble(&c, &m.value);
        JIXCdrCursor_serializeLongLong(&c, &m.stamp);
        JIXCdrCursor_serializeFloat(&c, &m.ratio);
        JIXCdrCursor_serializeUnsignedLongLong(&c, &zero);
        JIXCdrStream_commitCursor(s, &c);
        return true;
    });
}

}  // namespace

BENCHMARK(BM_CdrLong_Baseline)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CdrLong_Serialize)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CdrLong_SerializeSwapped)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CdrLong_Deserialize)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CdrLong_DeserializeSwapped)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CdrDouble_Baseline)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CdrDouble_Serialize)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CdrDouble_SerializeSwapped)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CdrDouble_DeserializeSwapped)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CdrShort_Baseline)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CdrShort_Serialize)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CdrShort_SerializeSwapped)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CdrPerValueLong_Baseline)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_CdrPerValueLong_Stream_Baseline)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_CdrPerValueLong_Stream)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_CdrPerValueLong_Cursor)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_CdrPerValueRecord_Baseline)->Arg(1)->Arg(64);
BENCHMARK(BM_CdrPerValueRecord_Stream_Baseline)->Arg(1)->Arg(64);
BENCHMARK(BM_CdrPerValueRecord_Stream)->Arg(1)->Arg(64);
BENCHMARK(BM_CdrPerValueRecord_Cursor_Baseline)->Arg(1)->Arg(64);
BENCHMARK(BM_CdrPerValueRecord_Cursor)->Arg(1)->Arg(64);

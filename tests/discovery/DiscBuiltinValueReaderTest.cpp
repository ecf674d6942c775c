/* The received-value readers of content filters, property lists,
 * partitions and octet data against the stream steps they are made of
 * (written out here as they read before their inline length, string and
 * sequence steps): the same result, position, log lines, buffers kept or
 * given back, and the whole pool buffer (so an octet written past a value
 * shows), from every alignment, with every length of buffer, in both byte
 * orders, with and without zero padding, for values holding NULs inside
 * their strings and values their buffers cannot hold. */
#include "discovery/DiscBuiltin.h"

#include "discovery/DiscBuiltinImpl.h"
#include "discovery/DiscLog.h"

#include "discovery/DiscTestSupport.h"
#include "platform/Log.h"
#include "support/Hex.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using DiscMasks = ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps>;

/* ------------------------------------------------------------------------
 * The readers as they were, from the stream's own steps. */

const char kFilterContext[] = "DISCBuiltin_deserializeContentFilterProperty";
// Log lines are part of the comparison, so this name must equal the one the current reader logs
// under.
const char kPropertyContext[] = "DISCBuiltin_deserializePropertyQosPolicy";

/* The next string of a packed buffer through the stream's string reader
 * and strlen; *member (when given) points at it. */
struct Packer {
    // Strings are packed end to end in space: room is its whole size, and used is both the octets
    // taken and the offset of the next string.
    JIXCdrStream *stream;
    char *space;
    uint32_t room;
    uint32_t used = 0;
    // On failure neither used nor *member changes, so a caller may not follow a member it has not
    // seen set.
    bool next(char **member = nullptr)
    {
        char *text = space + used;
        if (!DISCBuiltin_readStringInto(stream, text, room - used)) return false;
        if (member != nullptr) *member = text;
        // Counts up to the first NUL, not by the length sent. "cf\0t\0" is sent as 5 octets but
        // takes up 3, so the next string starts at offset 3, over the rest of this one.
        used += static_cast<uint32_t>(std::strlen(text)) + 1;
        return true;
    }
};

// Packs the four strings and then the parameters into one pool buffer. On success the buffer stays
// with the value; on failure it goes back to the pool and the value is zeroed, so nothing points
// into a returned buffer.
int formerFilter(REDAFastBufferPool *pool, PRESContentFilterProperty *value, JIXCdrStream *stream)
{
    std::memset(value, 0, sizeof *value);
    char *buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    Packer pack = {stream, buffer, static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool))};
    PRESContentFilterProperty &v = *value;
    // The && chain keeps the wire order and stops at the first failure. A count above INT32_MAX is
    // refused because parameterCount is an int32_t.
    uint32_t count = 0;
    bool ok = pack.next(&v.contentFilterTopicName) && pack.next(&v.relatedTopicName) &&
              pack.next(&v.filterClassName) && pack.next(&v.filterExpression) &&
              JIXCdrStream_deserializeUnsignedLong(stream, &count) && count <= INT32_MAX;
    // Taken before the loop, this is where the first parameter will land. The parameters get no
    // pointers of their own: they follow one another, each ended by its NUL.
    char *parameters = buffer + pack.used;
    for (uint32_t i = 0; ok && i < count; ++i) ok = pack.next();
    // !ok must be tested first, since after a failed read the later name pointers are still null.
    // Empty topic and class names are refused, while an empty expression is accepted.
    if (!ok || !*v.contentFilterTopicName || !*v.relatedTopicName || !*v.filterClassName) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
        std::memset(value, 0, sizeof *value);
        DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, kFilterContext, &JIX_LOG_ANY_s,
                        "content filter de-serialization error");
        return 0;
    }
    v.maximum = pack.room;
    v.totalLength = pack.used;
    // Without parameters the address would merely be the end of the packed strings, so null is
    // stored instead.
    v.parameters = count != 0 ? parameters : nullptr;
    v.parameterCount = static_cast<int32_t>(count);
    return 1;
}

/* Logs the property reader's warning; returns result. */
int formerWarn(const char *what, int result)
{
    DISCLog_builtin(JIX_LOG_BIT_WARN, kPropertyContext, &JIX_LOG_ANY_FAILURE_s, what);
    return result;
}

// Keeps as many properties as fit. The pool buffer holds maxCount entries followed by
// stringCapacity octets of strings, so it must be at least as large as both together. Running out
// of room or input after the count is a warning with result 1; an unreadable count is the one case
// that returns 0.
int formerProperties(JIXCdrStream *stream, PRESPropertyQosPolicy *list, REDAFastBufferPool *pool,
                     uint32_t maxCount, uint32_t stringCapacity)
{
    const char *const missing = "resources to deserialize all the properties";
    std::memset(list, 0, sizeof *list);
    uint32_t count = 0;
    if (!JIXCdrStream_deserializeUnsignedLong(stream, &count)) {
        return formerWarn("property list de-serialization error", 0);
    }
    // An empty list succeeds without taking a buffer, and the zeroed record stands for it.
    if (count == 0) return 1;
    char *buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    // Too many properties is logged but does not end the read: the first maxCount are still tried.
    // If one of those fails too, the same warning is logged a second time.
    if (count > maxCount) formerWarn(missing, 1);
    list->entries = reinterpret_cast<PRESProperty *>(buffer);
    list->maximum = maxCount;
    list->stringCapacity = stringCapacity;
    list->stringSpace = buffer + sizeof(PRESProperty) * maxCount;
    Packer pack = {stream, list->stringSpace, stringCapacity};
    for (uint32_t i = 0; i < (count < maxCount ? count : maxCount); ++i) {
        PRESProperty &e = list->entries[i];
        // The buffer arrives with old contents, so the entry is cleared before reading; a property
        // cut off halfway then has null for what was not read.
        e.name = nullptr;
        e.value = nullptr;
        e.propagate = 0;
        const bool whole = pack.next(&e.name) && pack.next(&e.value);
        // Updated before the failure check, so the name of a property whose value failed counts in
        // stringUsed although length leaves that property out.
        list->stringUsed = pack.used;
        if (!whole) return formerWarn(missing, 1);
        e.propagate = 1;
        list->length = i + 1;
    }
    return 1;
}

// Joins the names into one comma-separated string in the pool buffer. On failure the buffer stays
// taken and length stays 0, even if some names were already copied.
int formerPartition(REDAFastBufferPool *pool, PRESPartitionQosPolicy *value, JIXCdrStream *stream)
{
    char *names = static_cast<char *>(
        DISCBuiltin_takeValueBuffer(pool, "DISCBuiltin_deserializePartitionQosPolicy"));
    *value = {static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool)), 0, names};
    // Makes the text a valid empty string when the count is unreadable or 0.
    names[0] = 0;
    uint32_t count = 0;
    // 64 bits wide, so end + n cannot wrap for a huge n and pass the check against maximum.
    uint64_t end = 0;
    if (!JIXCdrStream_deserializeUnsignedLong(stream, &count)) return 0;
    while (count-- > 0) {
        uint32_t n = 0;
        // The order matters. n != 0 guards the n - 1 below, and checkSize must pass before memchr
        // looks at n octets of the stream. The first NUL has to be the last octet, so "BC\0D\0" is
        // refused.
        const bool fits = JIXCdrStream_deserializeUnsignedLong(stream, &n) && n != 0 &&
                          end + n <= value->maximum && JIXCdrStream_checkSize(stream, n) &&
                          std::memchr(stream->position, 0, n) == stream->position + (n - 1) &&
                          JIXCdrStream_deserializePrimitiveArrayFast(stream, names + end, n,
                                                                     JIX_CDR_PRIMITIVE_CHAR);
        if (!fits) return 0;
        end += n;
        // The copied NUL becomes the separator. "A", "BCD" and "a-longer-partition-name" bring end
        // to 2, 6 and 30.
        names[end - 1] = ',';
    }
    if (end != 0) {
        // Turns the last comma back into a NUL, which length leaves out: 29 for the three names
        // above.
        names[end - 1] = 0;
        value->length = static_cast<uint32_t>(end - 1);
    }
    return 1;
}

// Reads a counted run of octets into the pool buffer, which stays taken whether or not the read
// succeeds; length is set on success alone.
int formerOctets(REDAFastBufferPool *pool, PRESSequenceOctet *value, JIXCdrStream *stream)
{
    const char context[] = "DISCBuiltin_deserializeUserDataQosPolicy";
    uint8_t *octets = static_cast<uint8_t *>(DISCBuiltin_takeValueBuffer(pool, context));
    *value = {static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool)), 0, octets};
    uint32_t n = 0;
    const int ok = JIXCdrStream_deserializePrimitiveSequence(stream, octets, &n, value->maximum,
                                                             JIX_CDR_PRIMITIVE_OCTET);
    if (ok) {
        // A failed read is logged here just when the count exceeds the buffer, as with 10 octets
        // for a buffer of 8. A value cut short fails without this line.
        value->length = n;
    } else if (n > value->maximum) {
        DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, context, &DISC_LOG_UNMATCHED_MAX_LENGTH_d,
                        static_cast<int>(value->maximum));
    }
    return ok;
}

/* ------------------------------------------------------------------------
 * The comparison */

/* A value's octets as sent from an offset: words 4-aligned from the origin
 * (padding 0x77, so zero-filling shows), strings with the octets given,
 * their terminator included. */
struct Wire {
    std::vector<char> b;
    int le;
    // The leading 0xEE octets stand before the value and shift it against the 4-octet grid. With
    // alignment 1, the first word is preceded by one 0xEE and three 0x77.
    Wire(int alignment, int littleEndian) : b(static_cast<size_t>(alignment), '\xEE'), le(littleEndian) {}
    Wire &u32(uint32_t v)
    {
        while (b.size() % 4 != 0) b.push_back(0x77);
        // For the value 1, little-endian gives 01 00 00 00 and big-endian 00 00 00 01.
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (le ? 8 * i : 8 * (3 - i))));
        return *this;
    }
    // The length sent is the size of the octets given, and no terminator is added. Callers write
    // "A\0"s to send 2 octets, and can leave the NUL out or put one in the middle.
    Wire &str(const std::string &octets)
    {
        u32(static_cast<uint32_t>(octets.size()));
        b.insert(b.end(), octets.begin(), octets.end());
        return *this;
    }
};

/* A stream over exactly the first length octets of bytes (a heap block of
 * that size), alignment octets past its origin. */
std::unique_ptr<TestStream> cutStream(const std::vector<char> &bytes, int length, int alignment,
                                      int le, int zeroPadding)
{
    // length counts the alignment octets too, so a length equal to alignment leaves the reader no
    // octet of the value.
    std::unique_ptr<TestStream> t(new TestStream(length, le, alignment));
    if (length > 0) std::memcpy(t->buffer.data(), bytes.data(), static_cast<size_t>(length));
    t->s.zeroPadding = zeroPadding;
    return t;
}

/* What one read leaves: the result, position, log lines, buffers in use,
 * the pool buffer's octets and the record's fields (pointers as offsets
 * into the pool buffer). */
struct Outcome {
    int ok;
    int offset;
    std::vector<std::string> log;
    int inUse;
    std::string buffer;
    std::string record;
};

/* The pool's only buffer, filled with a pattern. */
char *pattern(TestPool &pool)
{
    // Relies on the pool having a single buffer: the address returned here is the one the reader
    // will be given.
    char *b = static_cast<char *>(REDAFastBufferPool_getBuffer(pool.pool));
    std::memset(b, 0x3C, static_cast<size_t>(pool.bufferSize()));
    REDAFastBufferPool_returnBuffer(pool.pool, b);
    return b;
}

// Offsets make two runs comparable although their pools lie at different addresses; "null" keeps a
// null pointer apart from offset 0.
std::string at(const void *p, const char *base)
{
    return p == nullptr ? "null" : std::to_string(static_cast<const char *>(p) - base);
}

using Read = std::function<std::string(REDAFastBufferPool *, const char *, JIXCdrStream *, int *)>;

// Runs one reader on a fresh pool and gathers what it left. The record is built inside read,
// before the buffer is dumped, which lets propertyFields clear the entries first.
Outcome outcome(const Read &read, int poolSize, TestStream *in)
{
    TestPool pool(poolSize, 1);
    const char *base = pattern(pool);
    LogCapture log;
    Outcome o;
    o.record = read(pool.pool, base, &in->s, &o.ok);
    o.offset = in->offset();
    o.log = log.lines();
    o.inUse = pool.inUse();
    /* A buffer given back is poisoned until taken again (the same one). */
    const char *held =
        o.inUse != 0 ? base : static_cast<const char *>(REDAFastBufferPool_getBuffer(pool.pool));
    EXPECT_EQ(held, base);
    o.buffer = jixtest::hex(base, static_cast<size_t>(pool.bufferSize()));
    if (o.inUse == 0) REDAFastBufferPool_returnBuffer(pool.pool, const_cast<char *>(held));
    return o;
}

// One value and the two readers to compare on it. Both run with the same pool size, which decides
// where the value stops fitting.
struct Case {
    const char *name;
    int poolSize;
    std::function<void(Wire &)> value;
    Read now;
    Read before;
};

// Wraps a reader and its field printer into a Read. The record is filled with 0x5B first, so a
// field that one reader sets and the other leaves alone shows as a difference.
template <typename Value, typename Fields>
Read reading(int (*read)(REDAFastBufferPool *, Value *, JIXCdrStream *), Fields fields)
{
    return [read, fields](REDAFastBufferPool *pool, const char *base, JIXCdrStream *s, int *ok) {
        Value v;
        std::memset(&v, 0x5B, sizeof v);
        *ok = read(pool, &v, s);
        return fields(v, base);
    };
}

int filterNow(REDAFastBufferPool *pool, PRESContentFilterProperty *v, JIXCdrStream *s)
{
    return DISCBuiltin_deserializeContentFilterProperty(pool, v, s);
}

int partitionNow(REDAFastBufferPool *pool, PRESPartitionQosPolicy *v, JIXCdrStream *s)
{
    return DISCBuiltin_deserializePartitionQosPolicy(pool, v, s);
}

int octetsNow(REDAFastBufferPool *pool, PRESSequenceOctet *v, JIXCdrStream *s)
{
    return DISCBuiltin_deserializeUserDataQosPolicy(pool, v, s);
}

// The limits are template parameters so that the result has the plain three-argument form
// reading() takes.
template <uint32_t maxCount, uint32_t stringCapacity>
int propertiesNow(REDAFastBufferPool *pool, PRESPropertyQosPolicy *v, JIXCdrStream *s)
{
    return DISCBuiltin_deserializePropertyQosPolicy(s, v, pool, maxCount, stringCapacity);
}

template <uint32_t maxCount, uint32_t stringCapacity>
int propertiesBefore(REDAFastBufferPool *pool, PRESPropertyQosPolicy *v, JIXCdrStream *s)
{
    return formerProperties(s, v, pool, maxCount, stringCapacity);
}

std::string filterFields(const PRESContentFilterProperty &f, const char *base)
{
    return at(f.contentFilterTopicName, base) + " " + at(f.relatedTopicName, base) + " " +
           at(f.filterClassName, base) + " " + at(f.filterExpression, base) + " " +
           at(f.parameters, base) + " " + std::to_string(f.parameterCount) + " " +
           std::to_string(f.maximum) + " " + std::to_string(f.totalLength);
}

std::string propertyFields(const PRESPropertyQosPolicy &l, const char *base)
{
    std::string r = at(l.entries, base) + " " + std::to_string(l.length) + " " +
                    std::to_string(l.maximum) + " " + std::to_string(l.stringUsed) + " " +
                    std::to_string(l.stringCapacity) + " " + at(l.stringSpace, base);
    // Runs before the entries are cleared below, and prints whole properties; a half-read one
    // shows through stringUsed.
    for (uint32_t i = 0; i < l.length; ++i) {
        r += " [" + at(l.entries[i].name, base) + " " + at(l.entries[i].value, base) + " " +
             std::to_string(l.entries[i].propagate) + "]";
    }
    /* The entries hold pointers into their own pool's buffer: cleared, so
     * the buffers compare by their strings. */
    if (l.entries != nullptr) std::memset(l.entries, 0, sizeof(PRESProperty) * l.maximum);
    return r;
}

std::string partitionFields(const PRESPartitionQosPolicy &p, const char *base)
{
    return at(p.buffer, base) + " " + std::to_string(p.maximum) + " " + std::to_string(p.length);
}

std::string octetFields(const PRESSequenceOctet &o, const char *base)
{
    return at(o.octets, base) + " " + std::to_string(o.maximum) + " " + std::to_string(o.length);
}

TEST(DiscBuiltinValueReader, ReadsAsItsStreamSteps)
{
    DiscMasks masks;
    const Read filter = reading(filterNow, filterFields);
    const Read filterBefore = reading(formerFilter, filterFields);
    // Four entries and 200 string octets hold the two properties sent; the 1 and 30 of the next
    // pair make the entry limit bite.
    const Read properties = reading(propertiesNow<4, 200>, propertyFields);
    const Read propertiesBeforeRead = reading(propertiesBefore<4, 200>, propertyFields);
    const Read fewProperties = reading(propertiesNow<1, 30>, propertyFields);
    const Read fewPropertiesBefore = reading(propertiesBefore<1, 30>, propertyFields);
    const Read partition = reading(partitionNow, partitionFields);
    const Read partitionBefore = reading(formerPartition, partitionFields);
    const Read octets = reading(octetsNow, octetFields);
    const Read octetsBefore = reading(formerOctets, octetFields);
    using namespace std::string_literals;
    const Case cases[] = {
        {"a filter", 128,
         [](Wire &w) {
             // Read whole, the strings start at 0, 4, 11 and 18, the parameters at 36, and
             // totalLength is 44.
             w.str("cft\0"s).str("Square\0"s).str("DDSSQL\0"s).str("x > %0 AND y < %1\0"s);
             w.u32(2).str("5\0"s).str("'a b'\0"s);
         },
         filter, filterBefore},
        {"a filter with NULs inside its strings", 128,
         [](Wire &w) {
             // Here the length sent and the first NUL disagree, the third string has no NUL, and
             // the expression has length 0.
             w.str("cf\0t\0"s).str("Squ\0are-of-twenty-or-more\0"s).str("DDSSQL!"s);
             w.str(""s).u32(1).str("\0\0"s);
         },
         filter, filterBefore},
        {"a filter its buffer cannot hold", 24,
         [](Wire &w) {
             // The three names take 18 of the 24 octets, leaving 6 for an expression that needs
             // 18.
             w.str("cft\0"s).str("Square\0"s).str("DDSSQL\0"s).str("a long expression\0"s);
             w.u32(0);
         },
         filter, filterBefore},
        {"properties", 400,
         [](Wire &w) {
             // By strlen the strings take 22, 11, 2 and 2 octets, the last being sent as 7.
             w.u32(2).str("dds.sys_info.hostname\0"s).str("machine-01\0"s);
             w.str("k\0"s).str("v\0alue\0"s);
         },
         properties, propertiesBeforeRead},
        {"more properties than kept, strings past their space", 400,
         [](Wire &w) {
             // The first property takes 5 + 22 of the 30 string octets. The limit of one entry
             // then ends the read, with the other two properties left in the stream.
             w.u32(3).str("name\0"s).str("a value of twenty-six\0"s).str("x\0"s).str("y\0"s);
             w.str("z\0"s).str("w\0"s);
         },
         fewProperties, fewPropertiesBefore},
        {"partitions", 64,
         [](Wire &w) { w.u32(3).str("A\0"s).str("BCD\0"s).str("a-longer-partition-name\0"s); },
         partition, partitionBefore},
        {"partitions, a NUL inside a name", 64,
         [](Wire &w) { w.u32(3).str("A\0"s).str("BC\0D\0"s).str("a-longer-partition-name\0"s); },
         partition, partitionBefore},
        {"partitions past the buffer, an empty name", 8,
         [](Wire &w) { w.u32(3).str("ABC\0"s).str("DEFG\0"s).str(""s); }, partition,
         partitionBefore},
        {"octets", 32,
         [](Wire &w) {
             w.str("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10"s);
         },
         octets, octetsBefore},
        {"a few octets", 32, [](Wire &w) { w.str("\x01\x00\x03"s); }, octets, octetsBefore},
        {"no octets", 32, [](Wire &w) { w.u32(0); }, octets, octetsBefore},
        {"more octets than the buffer", 8, [](Wire &w) { w.str("0123456789"s); }, octets,
         octetsBefore},
    };
    for (const Case &c : cases) {
        for (int le = 0; le <= 1; ++le) {
            for (int zeroPadding = 0; zeroPadding <= 1; ++zeroPadding) {
                for (int a = 0; a < 4; ++a) {
                    Wire w(a, le);
                    c.value(w);
                    // Cutting the value at each possible length makes the input end inside every
                    // word, string and padding run once; the last round has the whole value.
                    for (int length = a; length <= static_cast<int>(w.b.size()); ++length) {
                        SCOPED_TRACE(std::string(c.name) + (le ? " LE" : " BE") +
                                     (zeroPadding ? " zero-padded" : "") + " at " +
                                     std::to_string(a) + " length " + std::to_string(length));
                        // Each reader gets its own copy, because reading moves the position and
                        // may write zeros over the padding.
                        const auto gotIn = cutStream(w.b, length, a, le, zeroPadding);
                        const auto wantIn = cutStream(w.b, length, a, le, zeroPadding);
                        const Outcome got = outcome(c.now, c.poolSize, gotIn.get());
                        const Outcome want = outcome(c.before, c.poolSize, wantIn.get());
                        EXPECT_EQ(got.ok, want.ok);
                        EXPECT_EQ(got.offset, want.offset);
                        EXPECT_EQ(got.log, want.log);
                        EXPECT_EQ(got.inUse, want.inUse);
                        EXPECT_EQ(got.buffer, want.buffer);
                        EXPECT_EQ(got.record, want.record);
                        EXPECT_EQ(gotIn->buffer, wantIn->buffer) << "padding zero-filled alike";
                    }
                }
            }
        }
    }
}

}  // namespace

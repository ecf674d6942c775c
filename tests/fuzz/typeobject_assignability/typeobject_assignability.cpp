/* Fuzz entry: pairs of TypeObjects through equality both ways and
 * assignability under every option combination; every comparison must end,
 * forged cycles with "not assignable". Byte 0: bit 0 formats warnings
 * (summaries with qualified names), bit 1 gives both sides the same id base,
 * bit 2 selects the received form.
 * Generated form: a small generator builds the two TypeObjects from the
 * bytes (element kinds first, so members, bases, aliases and collection
 * elements may refer to any element of their side, forward, backward or to
 * themselves: forged chains and cycles included). Each is also encoded and
 * decoded through the factory, and the decoded pair must give the same
 * answers as the built one.
 * Received form: bytes 1-2 (little-endian) give the length of the first
 * encoded TypeObject, the rest after it is the second; both are decoded
 * through the factory as discovery receives them. */
#include "cdr/CdrLog.h"
#include "cdr/TypeObjectAssignability.h"
#include "cdr/TypeObjectEquals.h"
#include "cdr/TypeObjectFactory.h"

#include "../../cdr/TypeObjectBuilder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t next()
    {
        if (at_ >= size_) return 0;
        return data_[at_++];
    }
    uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

const JIXCdrTypeObjectTypeLibraryElementKind kKinds[] = {
    JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT, JIX_CDR_TYPE_OBJECT_UNION_ELEMENT,
    JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT, JIX_CDR_TYPE_OBJECT_ALIAS_ELEMENT,
    JIX_CDR_TYPE_OBJECT_SEQUENCE_ELEMENT, JIX_CDR_TYPE_OBJECT_STRING_ELEMENT,
    JIX_CDR_TYPE_OBJECT_MAP_ELEMENT, JIX_CDR_TYPE_OBJECT_ARRAY_ELEMENT,
    JIX_CDR_TYPE_OBJECT_BITSET_ELEMENT, JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT,
};
constexpr uint32_t kKindCount = sizeof kKinds / sizeof kKinds[0];
constexpr int32_t kMaxElements = 6;
const char *const kNames[] = {"a", "b", "c", "RED", "GREEN"};
const uint16_t kExtensibility[] = {JIX_CDR_TYPE_OBJECT_IS_FINAL, JIX_CDR_TYPE_OBJECT_IS_MUTABLE, 0};

/* One side: element i has kind kinds[i] and id tobConstructed(kinds[i], base + i). */
struct Side {
    uint64_t base;
    std::vector<JIXCdrTypeObjectTypeLibraryElementKind> kinds;

    JIXCdrTypeObjectTypeId idOf(uint32_t i) const
    {
        return tobConstructed(static_cast<JIXCdrTypeObjectTypeKind>(kinds[i]), base + i);
    }
    /* A primitive id, an element's id, or an id that is in no library. */
    JIXCdrTypeObjectTypeId anyType(Bytes &in) const
    {
        const uint8_t pick = in.next();
        if (pick < 96) return tobPrimitive(static_cast<JIXCdrTypeObjectTypeKind>(pick % 14));
        if (pick == 255) return tobConstructed(JIX_CDR_TYPE_OBJECT_STRUCTURE_TYPE, 0xdead);
        return idOf(pick % static_cast<uint32_t>(kinds.size()));
    }
};

std::vector<TobMember> members(Bytes &in, const Side &side, bool isUnion)
{
    std::vector<TobMember> out;
    const uint32_t n = in.below(5);
    for (uint32_t i = 0; i < n; ++i) {
        TobMember m{kNames[in.below(3)], in.below(4), side.anyType(in),
                    static_cast<uint16_t>(in.next() & 0xF)};
        if (isUnion) {
            const uint32_t k = in.below(3);
            for (uint32_t j = 0; j < k; ++j) m.labels.push_back(static_cast<int32_t>(in.below(4)));
        }
        out.push_back(m);
    }
    return out;
}

std::vector<std::pair<std::string, int32_t>> constants(Bytes &in)
{
    std::vector<std::pair<std::string, int32_t>> out;
    const uint32_t n = in.below(4);
    for (uint32_t i = 0; i < n; ++i)
        out.emplace_back(kNames[in.below(5)], static_cast<int32_t>(in.below(4)));
    return out;
}

void build(Bytes &in, TypeObjectBuilder &b, Side &side)
{
    const uint32_t n = 1 + in.below(static_cast<uint32_t>(kMaxElements));
    for (uint32_t i = 0; i < n; ++i) side.kinds.push_back(kKinds[in.below(kKindCount)]);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t id = side.base + i;
        const uint16_t ext = kExtensibility[in.below(3)];
        const uint32_t bound = in.below(4) * 10;
        switch (side.kinds[i]) {
        case JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT: {
            const JIXCdrTypeObjectTypeId base = in.below(3) == 0 ? side.anyType(in) : tobNoType();
            b.addStruct("S", ext, members(in, side, false), base, id);
            break;
        }
        case JIX_CDR_TYPE_OBJECT_UNION_ELEMENT:
            b.addUnion("U", ext, members(in, side, true), id);
            break;
        case JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT:
            b.addEnum("E", ext, constants(in), 32, id);
            break;
        case JIX_CDR_TYPE_OBJECT_ALIAS_ELEMENT:
            b.addAlias("A", side.anyType(in), id);
            break;
        case JIX_CDR_TYPE_OBJECT_SEQUENCE_ELEMENT:
            b.addSequence(side.anyType(in), bound, id);
            break;
        case JIX_CDR_TYPE_OBJECT_STRING_ELEMENT:
            b.addString(bound, (in.next() & 1) != 0, id);
            break;
        case JIX_CDR_TYPE_OBJECT_MAP_ELEMENT:
            b.addMap(side.anyType(in), side.anyType(in), bound, id);
            break;
        case JIX_CDR_TYPE_OBJECT_ARRAY_ELEMENT:
            b.addArray(side.anyType(in), {1 + in.below(3), 1 + in.below(2)}, id);
            break;
        default:
            b.addBitSet("B", constants(in), 32, id);
            break;
        }
    }
    /* Mostly a constructed root, so the rules below the root get exercised. */
    const uint8_t root = in.next();
    b.setRoot(root < 16 ? tobPrimitive(static_cast<JIXCdrTypeObjectTypeKind>(root % 14))
                        : side.idOf(root % n));
}

/* The answers of every comparison of the pair, one bit each. */
uint32_t compareAll(JIXCdrTypeObject *d, JIXCdrTypeObject *s)
{
    uint32_t answers = 0;
    answers |= static_cast<uint32_t>(JIXCdrTypeObject_equals_w_params(d, s, 1) != 0) << 0;
    answers |= static_cast<uint32_t>(JIXCdrTypeObject_equals(s, d) != 0) << 1;
    int bit = 2;
    for (int32_t names = 0; names < 2; ++names) {
        for (int32_t bounds = 0; bounds < 2; ++bounds) {
            const JIXCdrTypeObjectAssignabilityProperty property = {names, bounds};
            answers |= static_cast<uint32_t>(JIXCdrTypeObject_is_assignable_w_property(d, s, &property) != 0)
                       << bit++;
            answers |= static_cast<uint32_t>(JIXCdrTypeObject_is_assignable_w_property(s, d, &property) != 0)
                       << bit++;
        }
    }
    answers |= static_cast<uint32_t>(JIXCdrTypeObject_is_assignable(d, d) != 0) << bit;
    return answers;
}

JIXCdrTypeObject *decode(JIXCdrTypeObjectFactory *factory, char *bytes, size_t size)
{
    JIXCdrStream stream{};
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, bytes, static_cast<int>(size));
    return JIXCdrTypeObjectFactory_deserializeTypeObject(factory, nullptr, &stream, nullptr, nullptr);
}

/* The encoding of to (little-endian, no encapsulation), empty on failure. */
std::vector<char> encode(const JIXCdrTypeObject *to)
{
    std::vector<char> out(1 << 16);
    JIXCdrStream stream{};
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, out.data(), static_cast<int>(out.size()));
    if (!JIXCdrTypeObject_serialize(nullptr, to, &stream, 0, 1, 1, nullptr)) return {};
    out.resize(static_cast<size_t>(stream.position - stream.buffer));
    return out;
}

void receivedPair(JIXCdrTypeObjectFactory *factory, const uint8_t *data, size_t size)
{
    if (size < 2) return;
    const size_t first = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8;
    if (first > size - 2) return;
    std::vector<char> a(data + 2, data + 2 + first), b(data + 2 + first, data + size);
    JIXCdrTypeObject *d = decode(factory, a.data(), a.size());
    JIXCdrTypeObject *s = decode(factory, b.data(), b.size());
    if (d != nullptr && s != nullptr) (void)compareAll(d, s);
    JIXCdrTypeObjectFactory_deleteTypeObject(factory, d);
    JIXCdrTypeObjectFactory_deleteTypeObject(factory, s);
}

void generatedPair(JIXCdrTypeObjectFactory *factory, Bytes &in, uint8_t mode)
{
    Side d{1000, {}};
    Side s{(mode & 2) ? 1000u : 2000u, {}};
    TypeObjectBuilder db(d.base, kMaxElements), sb(s.base, kMaxElements);
    build(in, db, d);
    build(in, sb, s);
    if (!db.ok() || !sb.ok()) return;
    const uint32_t built = compareAll(db.get(), sb.get());

    std::vector<char> de = encode(db.get()), se = encode(sb.get());
    if (de.empty() || se.empty()) return;
    JIXCdrTypeObject *dd = decode(factory, de.data(), de.size());
    JIXCdrTypeObject *sd = decode(factory, se.data(), se.size());
    if (dd != nullptr && sd != nullptr && compareAll(dd, sd) != built) __builtin_trap();
    JIXCdrTypeObjectFactory_deleteTypeObject(factory, dd);
    JIXCdrTypeObjectFactory_deleteTypeObject(factory, sd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 16)) return 0;
    Bytes in(data, size);
    const uint8_t mode = in.next();
    JIXCdrLog_g_instrumentationMask = (mode & 1) ? JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN : 0;
    JIXCdrLog_g_submoduleMask = JIX_CDR_SUBMODULE_MASK_TYPEOBJECT;
    JIXCdrTypeObjectFactory *factory = JIXCdrTypeObjectFactory_new(1 << 16, 1 << 20, -1, 2048, nullptr);
    if (factory == nullptr) return 0;
    if (mode & 4) {
        receivedPair(factory, data + 1, size - 1);
    } else {
        generatedPair(factory, in, mode);
    }
    JIXCdrTypeObjectFactory_delete(factory);
    return 0;
}

/* Fuzz entry: builds two TypeObjects from the input bytes with a small
 * generator (element kinds first, so members, bases, aliases and collection
 * elements may refer to any element of their side, forward, backward or to
 * themselves: forged chains and cycles included) and runs equality both ways
 * and assignability under every option combination. Every comparison must
 * end; forged cycles end with "not assignable". Byte 0 selects whether
 * warnings are formatted (summaries with qualified names) and the id bases
 * (equal bases make the two sides share ids). */
#include "cdr/CdrLog.h"
#include "cdr/TypeObjectAssignability.h"
#include "cdr/TypeObjectEquals.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Bytes in(data, size);
    const uint8_t mode = in.next();
    JIXCdrLog_g_instrumentationMask = (mode & 1) ? JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN : 0;
    JIXCdrLog_g_submoduleMask = JIX_CDR_SUBMODULE_MASK_TYPEOBJECT;

    Side d{1000, {}};
    Side s{(mode & 2) ? 1000u : 2000u, {}};
    TypeObjectBuilder db(d.base, kMaxElements), sb(s.base, kMaxElements);
    build(in, db, d);
    build(in, sb, s);
    if (!db.ok() || !sb.ok()) return 0;

    (void)JIXCdrTypeObject_equals_w_params(db.get(), sb.get(), 1);
    (void)JIXCdrTypeObject_equals(sb.get(), db.get());
    for (int32_t names = 0; names < 2; ++names) {
        for (int32_t bounds = 0; bounds < 2; ++bounds) {
            const JIXCdrTypeObjectAssignabilityProperty property = {names, bounds};
            (void)JIXCdrTypeObject_is_assignable_w_property(db.get(), sb.get(), &property);
            (void)JIXCdrTypeObject_is_assignable_w_property(sb.get(), db.get(), &property);
        }
    }
    /* A TypeObject against itself: equal ids resolve at once at the root's
     * members, so this must never report a cycle as a difference of ids. */
    (void)JIXCdrTypeObject_is_assignable(db.get(), db.get());
    return 0;
}

/* TypeObjectBuilder: builds TypeObjects directly through the record and
 * sequence operations, for the member collection, equality and
 * assignability tests, their fuzz target and benchmark (tests only).
 * Every constructed type gets a fresh id (kind + a counter that starts at the
 * builder's id base) unless the caller gives one, so two builders with the
 * same base produce the same ids for the same sequence of additions.
 * Element storage is reserved at construction: element pointers stay valid
 * while types are added. */
#ifndef TESTS_CDR_TYPEOBJECTBUILDER_H
#define TESTS_CDR_TYPEOBJECTBUILDER_H

#include "cdr/CdrLog.h"
#include "cdr/TypeObject.h"

#include "TypeObjectTestSupport.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

/* One member of a structure or union as the tests describe it. */
struct TobMember {
    std::string name;
    /* Stored as given; the builder does not look for two members with the same id. */
    uint32_t id;
    /* May name a type that has not been added yet, since the id is copied without a lookup. */
    JIXCdrTypeObjectTypeId type;
    /* Defaults to none, so a plain member needs just its name, id and type. */
    uint16_t flags = 0;               /* IS_KEY, IS_OPTIONAL, IS_UNION_DEFAULT */
    std::vector<int32_t> labels = {}; /* union members only */
};

inline JIXCdrTypeObjectTypeId tobPrimitive(JIXCdrTypeObjectTypeKind kind)
{
    return testPrimitiveId(kind);
}

/* A constructed id of kind; the kind is folded into the value so ids of
 * different kinds never collide. */
inline JIXCdrTypeObjectTypeId tobConstructed(JIXCdrTypeObjectTypeKind kind, uint64_t value)
{
    /* The kind goes into the top 16 bits: kind 22 with value 1 gives 0x0016000000000001. The cast
       to uint16_t keeps a signed kind from spreading over the other bits. The value should stay
       below 2^48, or it would alter the kind bits through the exclusive or. */
    return testConstructedId(kind,
                             (static_cast<uint64_t>(static_cast<uint16_t>(kind)) << 48) ^ value);
}

/* Stands for an absent type: the default base of a structure, the root of a new builder, and what
   the add methods return when no element could be added. */
inline JIXCdrTypeObjectTypeId tobNoType() { return tobPrimitive(JIX_CDR_TYPE_OBJECT_NO_TYPE); }

/* Members 1..count named member_<n>: 32-bit integers (n % 3 == 1), doubles
 * (n % 3 == 2) and members of type text (n % 3 == 0), member 1 the key; in
 * reverse order when reversed. The structure the benchmarks describe. */
inline std::vector<TobMember> tobMixedMembers(int count, JIXCdrTypeObjectTypeId text, bool reversed)
{
    std::vector<TobMember> out;
    for (int i = 0; i < count; ++i) {
        /* Reversing changes the position but not the member: for count 3 the numbers run 3, 2, 1,
           and since name, id and type all derive from n, member_2 is the same in both orders. */
        const int n = reversed ? count - i : i + 1;
        JIXCdrTypeObjectTypeId type = n % 3 == 0 ? text
                                      : n % 3 == 1
                                          ? tobPrimitive(JIX_CDR_TYPE_OBJECT_INT_32_TYPE)
                                          : tobPrimitive(JIX_CDR_TYPE_OBJECT_FLOAT_64_TYPE);
        /* The key goes with n, so in the reversed list it is the last member. */
        out.push_back({"member_" + std::to_string(n), static_cast<uint32_t>(n), type,
                       static_cast<uint16_t>(n == 1 ? JIX_CDR_TYPE_OBJECT_IS_KEY : 0)});
    }
    return out;
}

/* Turns errors and warnings on for the TypeObject submodule while it lives. */
class WarningsOn {
public:
    /* Saves both masks before the body replaces them. They are globals, so the change holds for
       all code in the process, and nested objects must end in reverse order for the first values
       to come back. */
    WarningsOn() : instr_(JIXCdrLog_g_instrumentationMask), sub_(JIXCdrLog_g_submoduleMask)
    {
        /* Assigns rather than adds bits: whatever else was enabled is off until the destructor
           runs. */
        JIXCdrLog_g_instrumentationMask = JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN;
        JIXCdrLog_g_submoduleMask = JIX_CDR_SUBMODULE_MASK_TYPEOBJECT;
    }
    ~WarningsOn()
    {
        JIXCdrLog_g_instrumentationMask = instr_;
        JIXCdrLog_g_submoduleMask = sub_;
    }
    /* A copy would write the saved masks back a second time, at a moment unrelated to the first
       object's life. */
    WarningsOn(const WarningsOn &) = delete;
    WarningsOn &operator=(const WarningsOn &) = delete;

private:
    int instr_;
    int sub_;
};

/* Collects types in the root library of one object. Each add method takes a new element, fills it
   and returns its type id, which later calls use to refer to it. Failures are not reported one by
   one: they clear ok_, which is never set again, and from then on no element is added. A caller
   can therefore chain additions and test ok() once before using the result. */
class TypeObjectBuilder {
public:
    /* idBase should not be 0, because an id of 0 means that the counter supplies one. capacity is
       a fixed limit on the number of types. */
    explicit TypeObjectBuilder(uint64_t idBase = 1, int32_t capacity = 64) : next_(idBase)
    {
        /* The structure starts as raw memory, so it is cleared before initialize sees it. */
        std::memset(&object_, 0, sizeof object_);
        /* The order matters: set_maximum goes through the library pointer, which initialize has to
           have set up, and the && skips it when initialize fails. */
        ok_ =
            JIXCdrTypeObject_initialize(&object_) &&
            JIXCdrTypeObjectTypeLibraryElementSeq_set_maximum(&object_.library->element, capacity);
        capacity_ = capacity;
        object_.the_type = tobNoType();
    }
    /* Ends the life of the whole object, so pointers from get, element and find must not outlive
       the builder. */
    ~TypeObjectBuilder() { JIXCdrTypeObject_finalize(&object_); }
    /* Not copyable, since two builders would finalize the same storage. */
    TypeObjectBuilder(const TypeObjectBuilder &) = delete;
    TypeObjectBuilder &operator=(const TypeObjectBuilder &) = delete;

    /* False after the first failed step, whatever succeeded afterwards. */
    bool ok() const { return ok_; }
    JIXCdrTypeObject *get() { return &object_; }
    /* The id is not looked up; it may be set before the type is added. */
    void setRoot(JIXCdrTypeObjectTypeId id) { object_.the_type = id; }
    /* The element at index i of the root library. */
    JIXCdrTypeObjectTypeLibraryElement *element(int32_t i)
    {
        /* i must be below the current length of the library. */
        return JIXCdrTypeObjectTypeLibraryElementSeq_get_reference(&object_.library->element, i);
    }
    /* The element whose type has id, in the root library; NULL if none. */
    JIXCdrTypeObjectTypeLibraryElement *find(JIXCdrTypeObjectTypeId id)
    {
        /* A linear search in order of addition. If a caller gave the same id to two types, the
           first one is found. */
        const int32_t n =
            JIXCdrTypeObjectTypeLibraryElementSeq_get_length(&object_.library->element);
        for (int32_t i = 0; i < n; ++i) {
            JIXCdrTypeObjectType *t = typeOf(element(i));
            /* The discriminators are compared first, so the constructed value is read just when
               both ids are of the same sort. */
            if (t != nullptr && t->property.type_id._d == id._d &&
                t->property.type_id._u.constructed_type_id == id._u.constructed_type_id)
                return element(i);
        }
        return nullptr;
    }
    /* Gives the part common to the ten kinds of type, so that add and find can treat them alike.
       The pointers convert implicitly, which needs each alternative to be or derive from
       JIXCdrTypeObjectType. The numbers are the element kinds; a kind outside 14 to 23 gives
       nullptr. */
    static JIXCdrTypeObjectType *typeOf(JIXCdrTypeObjectTypeLibraryElement *e)
    {
        switch (e->_d) {
        case 14: return &e->_u.enumeration_type;
        case 15: return &e->_u.bitset_type;
        case 16: return &e->_u.alias_type;
        case 17: return &e->_u.array_type;
        case 18: return &e->_u.sequence_type;
        case 19: return &e->_u.string_type;
        case 20: return &e->_u.map_type;
        case 21: return &e->_u.union_type;
        case 22: return &e->_u.structure_type;
        case 23: return &e->_u.annotation_type;
        default: return nullptr;
        }
    }
    /* Precondition: id belongs to a structure already added to this builder. Neither its presence
       nor its kind is checked here. */
    JIXCdrTypeObjectStructureType *structure(JIXCdrTypeObjectTypeId id)
    {
        return &find(id)->_u.structure_type;
    }
    /* The same precondition as for structure, with a union's id. */
    JIXCdrTypeObjectUnionType *unionType(JIXCdrTypeObjectTypeId id)
    {
        return &find(id)->_u.union_type;
    }

    /* With id 0 the counter supplies the value; otherwise the value is combined with the kind, so
       the returned id and not the bare number must be used for references. If filling the members
       fails, the id is still returned and ok() tells of the failure. */
    JIXCdrTypeObjectTypeId addStruct(const std::string &name, uint16_t flag,
                                     const std::vector<TobMember> &members,
                                     JIXCdrTypeObjectTypeId base = tobNoType(), uint64_t id = 0)
    {
        JIXCdrTypeObjectTypeLibraryElement *e =
            add(JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT, name, flag, id);
        if (e == nullptr) return tobNoType();
        JIXCdrTypeObjectStructureType *s = &e->_u.structure_type;
        s->base_type = base;
        fillMembers(&s->member, members);
        return s->property.type_id;
    }

    JIXCdrTypeObjectTypeId addUnion(const std::string &name, uint16_t flag,
                                    const std::vector<TobMember> &members, uint64_t id = 0)
    {
        JIXCdrTypeObjectTypeLibraryElement *e =
            add(JIX_CDR_TYPE_OBJECT_UNION_ELEMENT, name, flag, id);
        if (e == nullptr) return tobNoType();
        JIXCdrTypeObjectUnionType *u = &e->_u.union_type;
        const int32_t n = static_cast<int32_t>(members.size());
        /* Sets length and maximum to the number of members, so no reference taken in the loop
           below is moved by later growth. */
        ok_ = ok_ && JIXCdrTypeObjectUnionMemberSeq_ensure_length(&u->member, n, n);
        for (int32_t i = 0; ok_ && i < n; ++i) {
            JIXCdrTypeObjectUnionMember *m =
                JIXCdrTypeObjectUnionMemberSeq_get_reference(&u->member, i);
            setMember(m, members[static_cast<size_t>(i)]);
            const std::vector<int32_t> &labels = members[static_cast<size_t>(i)].labels;
            const int32_t k = static_cast<int32_t>(labels.size());
            /* Each member has its own label sequence. A default member without labels gets length
               0, and the inner loop does not run. */
            ok_ = ok_ && JIXCdrTypeObjectLongSeq_ensure_length(&m->label, k, k);
            for (int32_t j = 0; ok_ && j < k; ++j)
                *JIXCdrTypeObjectLongSeq_get_reference(&m->label, j) =
                    labels[static_cast<size_t>(j)];
        }
        return u->property.type_id;
    }

    /* Constants are pairs of name and value, kept in the order given. Neither repeated values nor
       values beyond bitBound are checked, which lets a test describe such types. */
    JIXCdrTypeObjectTypeId addEnum(const std::string &name, uint16_t flag,
                                   const std::vector<std::pair<std::string, int32_t>> &constants,
                                   uint32_t bitBound = 32, uint64_t id = 0)
    {
        JIXCdrTypeObjectTypeLibraryElement *e =
            add(JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT, name, flag, id);
        if (e == nullptr) return tobNoType();
        JIXCdrTypeObjectEnumerationType *t = &e->_u.enumeration_type;
        t->bit_bound = bitBound;
        const int32_t n = static_cast<int32_t>(constants.size());
        ok_ = ok_ && JIXCdrTypeObjectEnumeratedConstantSeq_ensure_length(&t->constant, n, n);
        for (int32_t i = 0; ok_ && i < n; ++i) {
            JIXCdrTypeObjectEnumeratedConstant *c =
                JIXCdrTypeObjectEnumeratedConstantSeq_get_reference(&t->constant, i);
            c->value = constants[static_cast<size_t>(i)].second;
            setName(c->name, constants[static_cast<size_t>(i)].first);
        }
        return t->property.type_id;
    }

    /* The number in each pair is the bit's index, not a mask. The type is marked final, and there
       is no parameter to change that. */
    JIXCdrTypeObjectTypeId addBitSet(const std::string &name,
                                     const std::vector<std::pair<std::string, int32_t>> &bits,
                                     uint32_t bitBound = 32, uint64_t id = 0)
    {
        JIXCdrTypeObjectTypeLibraryElement *e =
            add(JIX_CDR_TYPE_OBJECT_BITSET_ELEMENT, name, JIX_CDR_TYPE_OBJECT_IS_FINAL, id);
        if (e == nullptr) return tobNoType();
        JIXCdrTypeObjectBitSetType *t = &e->_u.bitset_type;
        t->bit_bound = bitBound;
        const int32_t n = static_cast<int32_t>(bits.size());
        ok_ = ok_ && JIXCdrTypeObjectBitSeq_ensure_length(&t->bit, n, n);
        for (int32_t i = 0; ok_ && i < n; ++i) {
            JIXCdrTypeObjectBit *b = JIXCdrTypeObjectBitSeq_get_reference(&t->bit, i);
            b->index = bits[static_cast<size_t>(i)].second;
            setName(b->name, bits[static_cast<size_t>(i)].first);
        }
        return t->property.type_id;
    }

    /* base may itself be an alias, so chains are built by passing the id returned by the call
       before. */
    JIXCdrTypeObjectTypeId addAlias(const std::string &name, JIXCdrTypeObjectTypeId base,
                                    uint64_t id = 0)
    {
        JIXCdrTypeObjectTypeLibraryElement *e =
            add(JIX_CDR_TYPE_OBJECT_ALIAS_ELEMENT, name, JIX_CDR_TYPE_OBJECT_IS_FINAL, id);
        if (e == nullptr) return tobNoType();
        e->_u.alias_type.base_type = base;
        return e->_u.alias_type.property.type_id;
    }

    /* The element type is stored without a lookup, which is what lets addRecursiveNode refer to a
       structure that does not exist yet. Sequences have an empty name. */
    JIXCdrTypeObjectTypeId addSequence(JIXCdrTypeObjectTypeId elementType, uint32_t bound,
                                       uint64_t id = 0)
    {
        JIXCdrTypeObjectTypeLibraryElement *e =
            add(JIX_CDR_TYPE_OBJECT_SEQUENCE_ELEMENT, "", JIX_CDR_TYPE_OBJECT_IS_FINAL, id);
        if (e == nullptr) return tobNoType();
        e->_u.sequence_type.element_type = elementType;
        e->_u.sequence_type.bound = bound;
        return e->_u.sequence_type.property.type_id;
    }

    /* A narrow (CHAR_8) or wide (CHAR_32) string. */
    JIXCdrTypeObjectTypeId addString(uint32_t bound, bool wide = false, uint64_t id = 0)
    {
        JIXCdrTypeObjectTypeLibraryElement *e =
            add(JIX_CDR_TYPE_OBJECT_STRING_ELEMENT, "", JIX_CDR_TYPE_OBJECT_IS_FINAL, id);
        if (e == nullptr) return tobNoType();
        /* Width is expressed by the element type alone; narrow and wide strings are the same kind
           of element. */
        e->_u.string_type.element_type =
            tobPrimitive(wide ? JIX_CDR_TYPE_OBJECT_CHAR_32_TYPE : JIX_CDR_TYPE_OBJECT_CHAR_8_TYPE);
        e->_u.string_type.bound = bound;
        return e->_u.string_type.property.type_id;
    }

    /* Both types are stored as given, key first; no check limits which types may serve as keys. */
    JIXCdrTypeObjectTypeId addMap(JIXCdrTypeObjectTypeId keyType,
                                  JIXCdrTypeObjectTypeId elementType, uint32_t bound,
                                  uint64_t id = 0)
    {
        JIXCdrTypeObjectTypeLibraryElement *e =
            add(JIX_CDR_TYPE_OBJECT_MAP_ELEMENT, "", JIX_CDR_TYPE_OBJECT_IS_FINAL, id);
        if (e == nullptr) return tobNoType();
        e->_u.map_type.key_element_type = keyType;
        e->_u.map_type.element_type = elementType;
        e->_u.map_type.bound = bound;
        return e->_u.map_type.property.type_id;
    }

    JIXCdrTypeObjectTypeId addArray(JIXCdrTypeObjectTypeId elementType,
                                    const std::vector<uint32_t> &dimensions, uint64_t id = 0)
    {
        JIXCdrTypeObjectTypeLibraryElement *e =
            add(JIX_CDR_TYPE_OBJECT_ARRAY_ELEMENT, "", JIX_CDR_TYPE_OBJECT_IS_FINAL, id);
        if (e == nullptr) return tobNoType();
        JIXCdrTypeObjectArrayType *a = &e->_u.array_type;
        a->element_type = elementType;
        const int32_t n = static_cast<int32_t>(dimensions.size());
        /* One bound per dimension: {2, 3} gives a bound sequence of length 2, not a single bound
           of 6. */
        ok_ = ok_ && JIXCdrTypeObjectBoundSeq_ensure_length(&a->bound, n, n);
        for (int32_t i = 0; ok_ && i < n; ++i)
            *JIXCdrTypeObjectBoundSeq_get_reference(&a->bound, i) =
                dimensions[static_cast<size_t>(i)];
        return a->property.type_id;
    }

    /* Adds the annotation without members; a test that needs some fills them in through find. */
    JIXCdrTypeObjectTypeId addAnnotation(const std::string &name, uint64_t id = 0)
    {
        JIXCdrTypeObjectTypeLibraryElement *e =
            add(JIX_CDR_TYPE_OBJECT_ANNOTATION_ELEMENT, name, JIX_CDR_TYPE_OBJECT_IS_FINAL, id);
        if (e == nullptr) return tobNoType();
        return e->_u.annotation_type.property.type_id;
    }

    /* Node { children: sequence<Node> } with the given structure id value,
     * made the root. */
    JIXCdrTypeObjectTypeId addRecursiveNode(uint64_t nodeId, uint16_t flag)
    {
        /* The id is formed before the structure exists, so the sequence can refer to it. nodeId
           must not be 0: addStruct would then take a value from the counter and the sequence would
           point to no type. */
        JIXCdrTypeObjectTypeId node = tobConstructed(JIX_CDR_TYPE_OBJECT_STRUCTURE_TYPE, nodeId);
        JIXCdrTypeObjectTypeId seq = addSequence(node, 5);
        /* Passing the same nodeId makes add form the id a second time, and it equals node because
           the element kind and the type kind have the same number. */
        setRoot(addStruct("Node", flag, {{"children", 1, seq}}, tobNoType(), nodeId));
        return node;
    }

private:
    /* The common first step of the add methods: appends one element, then sets its kind, flag, id
       and name. Returns nullptr when an earlier step failed or the library is full. */
    JIXCdrTypeObjectTypeLibraryElement *add(JIXCdrTypeObjectTypeLibraryElementKind kind,
                                            const std::string &name, uint16_t flag, uint64_t id)
    {
        JIXCdrTypeObjectTypeLibraryElementSeq *seq = &object_.library->element;
        const int32_t n = JIXCdrTypeObjectTypeLibraryElementSeq_get_length(seq);
        /* The limit is tested before the length grows, because growing past the reserved storage
           could move the elements and leave callers with stale pointers. */
        if (!ok_ || n >= capacity_ ||
            !JIXCdrTypeObjectTypeLibraryElementSeq_set_length(seq, n + 1)) {
            ok_ = false;
            return nullptr;
        }
        JIXCdrTypeObjectTypeLibraryElement *e = element(n);
        /* Must come before typeOf, which picks the alternative by this kind. */
        e->_d = kind;
        JIXCdrTypeObjectType *t = typeOf(e);
        t->property.flag = flag;
        /* The counter moves on just when it is used: with base 1, a structure, a union with id 9
           and another structure get the values 1, 9 and 2, each combined with its kind. */
        t->property.type_id =
            tobConstructed(static_cast<JIXCdrTypeObjectTypeKind>(kind), id != 0 ? id : next_++);
        setName(t->property.name, name);
        return e;
    }

    /* A name that is too long is refused rather than cut, so two long names cannot silently become
       equal. The size does not count the terminator. Missing storage counts as a failure too. */
    void setName(char *storage, const std::string &name)
    {
        if (storage == nullptr || name.size() > JIX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH) {
            ok_ = false;
            return;
        }
        testSetName(storage, name);
    }

    /* Shared by structures and unions; what a union member has beyond this, its labels, is set by
       addUnion. */
    void setMember(JIXCdrTypeObjectMember *m, const TobMember &desc)
    {
        m->property.flag = desc.flags;
        m->property.member_id = desc.id;
        m->property.type_id = desc.type;
        setName(m->property.name, desc.name);
    }

    void fillMembers(JIXCdrTypeObjectMemberSeq *seq, const std::vector<TobMember> &members)
    {
        const int32_t n = static_cast<int32_t>(members.size());
        ok_ = ok_ && JIXCdrTypeObjectMemberSeq_ensure_length(seq, n, n);
        /* Stops at the first member whose name is refused; the sequence keeps its full length and
           the rest are left as ensure_length made them. */
        for (int32_t i = 0; ok_ && i < n; ++i)
            setMember(JIXCdrTypeObjectMemberSeq_get_reference(seq, i),
                      members[static_cast<size_t>(i)]);
    }

    JIXCdrTypeObject object_;
    /* The next value for a type added without an id. Values given by callers neither advance it
       nor are compared with it. */
    uint64_t next_;
    /* The element count reserved in the constructor, which add treats as the limit. */
    int32_t capacity_ = 0;
    /* Starts false and becomes true just through a constructor that succeeded; later steps can
       clear it but not set it. */
    bool ok_ = false;
};

#endif

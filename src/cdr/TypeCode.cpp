/* JIXCdrTypeCode: records, the accessors over both forms, navigation of the
 * serialized form and member walks (validation of received type codes is in
 * TypeCodeValidate.cpp).
 *
 * Design notes
 * 1. Every serialized accessor opens its own navigation stream on the stack
 *    (JIXCdrTypeCode_CDR_initialize_streamI) limited to 6 + body length
 *    octets, so no read passes the type code. Accessors share nothing but,
 *    inside an open member walk, the per-thread marks of the last member
 *    reached in each type code (toMemberLength): a mark is an offset the
 *    same navigation produced, so resuming from it reads what a walk from
 *    the first member would, and it is forgotten when the outermost walk
 *    begins.
 * 2. The navigation stream never zero-fills padding: the type code may be
 *    const memory and is never modified.
 * 3. For each question the serialized form answers what the record form of
 *    the same type answers; where the wire form lacks a field (a union
 *    member's bitfield bits, a struct member's visibility, ...) the value a
 *    new member record holds is given.
 * 4. A nested type code is handed out only when its header and body lie in
 *    the enclosing stream. Full trust comes from JIXCdrTypeCode_validate,
 *    which a received type code passes before any accessor sees it; it also
 *    bounds the nesting depth, which bounds every recursion over the
 *    serialized form. */
#include "cdr/TypeCode.h"
#include "cdr/TypeCodeImpl.h"

#include "cdr/CdrLog.h"
#include "cdr/CdrPrimitive.h"
#include "platform/Heap.h"
#include "platform/Invariant.h"

#include <cstring>

/* ========================================================================
 * Shared primitive type codes */

#define JIX_CDR_TC_PRIMITIVE(NAME, KIND) \
    const JIXCdrTypeCode NAME = {KIND, false, -1, nullptr, nullptr, 0, 0, \
                                 nullptr, 0, nullptr, 0}
JIX_CDR_TC_PRIMITIVE(JIXCdr_g_tc_null, JIX_CDR_TK_NULL);
JIX_CDR_TC_PRIMITIVE(JIXCdr_g_tc_boolean, JIX_CDR_TK_BOOLEAN);
JIX_CDR_TC_PRIMITIVE(JIXCdr_g_tc_octet, JIX_CDR_TK_OCTET);
JIX_CDR_TC_PRIMITIVE(JIXCdr_g_tc_short, JIX_CDR_TK_SHORT);
JIX_CDR_TC_PRIMITIVE(JIXCdr_g_tc_ushort, JIX_CDR_TK_USHORT);
JIX_CDR_TC_PRIMITIVE(JIXCdr_g_tc_long, JIX_CDR_TK_LONG);
JIX_CDR_TC_PRIMITIVE(JIXCdr_g_tc_ulong, JIX_CDR_TK_ULONG);
JIX_CDR_TC_PRIMITIVE(JIXCdr_g_tc_longlong, JIX_CDR_TK_LONGLONG);
JIX_CDR_TC_PRIMITIVE(JIXCdr_g_tc_ulonglong, JIX_CDR_TK_ULONGLONG);
JIX_CDR_TC_PRIMITIVE(JIXCdr_g_tc_float, JIX_CDR_TK_FLOAT);
JIX_CDR_TC_PRIMITIVE(JIXCdr_g_tc_double, JIX_CDR_TK_DOUBLE);
JIX_CDR_TC_PRIMITIVE(JIXCdr_g_tc_longdouble, JIX_CDR_TK_LONGDOUBLE);
JIX_CDR_TC_PRIMITIVE(JIXCdr_g_tc_char, JIX_CDR_TK_CHAR);
JIX_CDR_TC_PRIMITIVE(JIXCdr_g_tc_wchar, JIX_CDR_TK_WCHAR);
#undef JIX_CDR_TC_PRIMITIVE

namespace {

/* ========================================================================
 * Helpers */

using jix_typecode_detail::firstWord;
using jix_typecode_detail::isAggregateKind;
using jix_typecode_detail::isNamedKind;
using jix_typecode_detail::kindOfWord;

inline int skipOctets(JIXCdrStream *s, uint32_t n)
{
    if (!JIXCdrStream_checkSize(s, n)) return 0;
    s->position += n;
    return 1;
}

inline int skipAligned(JIXCdrStream *s, int size)
{
    return JIXCdrStream_align(s, size) && skipOctets(s, size);
}

/* Returns: the nested type code at the next 4-aligned position when its
 * header and body lie in the stream; the position is left at it. */
const JIXCdrTypeCode *nestedAt(JIXCdrStream *s)
{
    if (!JIXCdrStream_align(s, 4)) return nullptr;
    JIXCdrStream probe = *s;
    if (!JIXCdrTypeCode_CDR_skip_typecodeI(&probe)) return nullptr;
    return reinterpret_cast<const JIXCdrTypeCode *>(s->position);
}

/* A serialized type code opened at its body. */
struct Nav {
    JIXCdrStream s; /* navigation stream */
    uint32_t word;  /* kind word in its byte order, bit 31 included */
    uint32_t kind;  /* kind (bits 8-15 and 31 cleared) */
};

int openBody(const JIXCdrTypeCode *tc, Nav *nav)
{
    JIXCdrTypeCode_CDR_initialize_streamI(tc, &nav->s);
    if (!JIXCdrStream_deserializeUnsignedLong(&nav->s, &nav->word)) return 0;
    nav->kind = kindOfWord(nav->word);
    return skipAligned(&nav->s, 2);
}

/* Opens tc and moves past the name of a named kind. */
int openAfterName(const JIXCdrTypeCode *tc, Nav *nav)
{
    if (!openBody(tc, nav)) return 0;
    if (isNamedKind(nav->kind) &&
        JIXCdrTypeCode_CDR_deserialize_stringI(&nav->s) == nullptr) {
        return 0;
    }
    return 1;
}

/* Reads the member count of an aggregate kind, the stream being just after
 * its name: a union's default index and discriminator type, or a value or
 * sparse type's modifier and base type, are skipped first. */
int readMemberCount(JIXCdrStream *s, uint32_t kind, uint32_t *count)
{
    if (kind == JIX_CDR_TK_UNION) {
        if (!skipAligned(s, 4) || !JIXCdrTypeCode_CDR_skip_typecodeI(s)) {
            return 0;
        }
    } else if (kind == JIX_CDR_TK_VALUE || kind == JIX_CDR_TK_SPARSE) {
        if (!skipAligned(s, 2) || !JIXCdrTypeCode_CDR_skip_typecodeI(s)) {
            return 0;
        }
    }
    return JIXCdrStream_deserializeUnsignedLong(s, count);
}

/* The fields of one serialized member element, read in full. */
struct WireMember {
    uint32_t enclosingKind; /* kind of the type code holding the member */
    const char *name;       /* in the buffer */
    uint8_t pointer;        /* struct, value, union */
    int16_t bits;           /* struct, value */
    uint8_t flagsOctet;     /* struct/value: key octet; sparse: flags */
    int16_t visibility;     /* value, sparse */
    uint32_t labelCount;    /* union */
    JIXCdrStream labels;    /* union: stream at the first label */
    int32_t ordinal;        /* enum */
    uint16_t representationCount; /* sparse */
    const JIXCdrTypeCode *type;   /* struct, value, union */
};

int openAtMember(const JIXCdrTypeCode *tc, uint32_t i, JIXCdrStream *stream);
int memberToRepresentation(JIXCdrStream *stream, uint16_t r);

int readWireMember(const JIXCdrTypeCode *tc, uint32_t i, WireMember *m)
{
    JIXCdrStream s;
    if (!JIXCdrTypeCode_get_kindFunc(tc, &m->enclosingKind)) return 0;
    if (!openAtMember(tc, i, &s)) return 0;
    m->name = JIXCdrTypeCode_CDR_deserialize_stringI(&s);
    if (m->name == nullptr) return 0;
    m->pointer = 0;
    m->bits = -1;
    m->flagsOctet = 0;
    m->visibility = 1;
    m->labelCount = 0;
    m->ordinal = 0;
    m->representationCount = 1;
    m->type = nullptr;
    switch (m->enclosingKind) {
    case JIX_CDR_TK_STRUCT:
    case JIX_CDR_TK_VALUE:
        if (!JIXCdrStream_deserializeOctet(&s, &m->pointer) ||
            !JIXCdrStream_deserializeShort(&s, &m->bits) ||
            !JIXCdrStream_deserializeOctet(&s, &m->flagsOctet)) {
            return 0;
        }
        if (m->enclosingKind == JIX_CDR_TK_VALUE &&
            !JIXCdrStream_deserializeShort(&s, &m->visibility)) {
            return 0;
        }
        m->type = nestedAt(&s);
        return m->type != nullptr;
    case JIX_CDR_TK_UNION:
        if (!JIXCdrStream_deserializeOctet(&s, &m->pointer) ||
            !JIXCdrStream_deserializeUnsignedLong(&s, &m->labelCount)) {
            return 0;
        }
        m->labels = s; /* the labels follow the 4-aligned count */
        if (!JIXCdrStream_checkSize(
                &s, static_cast<int64_t>(m->labelCount) * 4)) {
            return 0;
        }
        s.position += static_cast<size_t>(m->labelCount) * 4;
        m->type = nestedAt(&s);
        return m->type != nullptr;
    case JIX_CDR_TK_SPARSE:
        return JIXCdrStream_deserializeOctet(&s, &m->flagsOctet) &&
               JIXCdrStream_deserializeShort(&s, &m->visibility) &&
               JIXCdrStream_deserializeUnsignedShort(&s,
                                                     &m->representationCount);
    default: /* enum */
        return JIXCdrStream_deserializeLong(&s, &m->ordinal);
    }
}

/* The fields of one serialized sparse representation. */
struct WireRepresentation {
    uint16_t id;
    uint8_t pointer;
    int16_t bits;
    const JIXCdrTypeCode *type;
};

int readWireRepresentation(const JIXCdrTypeCode *tc, uint32_t i, uint16_t r,
                           WireRepresentation *rep)
{
    JIXCdrStream s;
    if (!openAtMember(tc, i, &s) || !memberToRepresentation(&s, r)) return 0;
    if (!JIXCdrStream_deserializeUnsignedShort(&s, &rep->id) ||
        !JIXCdrStream_deserializeOctet(&s, &rep->pointer) ||
        !JIXCdrStream_deserializeShort(&s, &rep->bits)) {
        return 0;
    }
    rep->type = nestedAt(&s);
    return rep->type != nullptr;
}

/* The record form's representation r of member i, or NULL. */
const JIXCdrTypeCodeRepresentation *recordRepresentation(
    const JIXCdrTypeCode *tc, uint32_t i, uint16_t r)
{
    if (tc->members == nullptr) return nullptr;
    const JIXCdrTypeCodeMember *m = &tc->members[i];
    if (m->representations != nullptr) return &m->representations[r];
    return r == 0 ? &m->representation : nullptr;
}

}  // namespace

int JIXCdrTypeCode_getBaseIdOffsetI(const JIXCdrTypeCode *tc, uint32_t *offset)
{
    uint32_t total = 0;
    const JIXCdrTypeCode *type = JIXCdrTypeCode_get_concrete_base_type(tc);
    /* The chain is bounded by the nesting depth of a validated type code. */
    for (int steps = 0; type != nullptr; ++steps) {
        if (steps > JIX_CDR_TYPECODE_MAX_DEPTH * 4) return 0;
        uint32_t kind;
        if (!JIXCdrTypeCode_get_kindFunc(type, &kind)) return 0;
        if (kind == JIX_CDR_TK_NULL) break;
        if (kind == JIX_CDR_TK_ALIAS) {
            type = JIXCdrTypeCode_get_content_type(type);
            continue;
        }
        uint32_t count;
        if (!JIXCdrTypeCode_get_member_countFunc(type, &count)) return 0;
        total += count;
        type = JIXCdrTypeCode_get_concrete_base_type(type);
    }
    *offset = total;
    return 1;
}

/* ========================================================================
 * Records: building and destroying */

JIXCdrTypeCode *JIXCdrTypeCode_new(uint32_t kind)
{
    JIXCdrTypeCode *tc = nullptr;
    if (JIXOsapiHeap_allocateStructure(&tc, JIXCdrTypeCode) == nullptr) {
        return nullptr;
    }
    tc->kind = kind;
    tc->defaultIndex = -1;
    return tc;
}

void JIXCdrTypeCodeMember_initialize(JIXCdrTypeCodeMember *member)
{
    std::memset(member, 0, sizeof *member);
    member->representation.id = 0x7fffffff;
    member->representation.bitfieldBits = -1;
    member->flags = JIX_CDR_TYPECODE_MEMBER_REQUIRED;
    member->visibility = 1;
    member->representationCount = 1;
}

namespace {

void destroyUnlessPrimitive(const JIXCdrTypeCode *tc)
{
    if (tc != nullptr && !JIXCdrTypeCode_isTypePrimitive(tc)) {
        JIXCdrTypeCode_destroyTypeCode(const_cast<JIXCdrTypeCode *>(tc));
    }
}

}  // namespace

void JIXCdrTypeCode_destroyTypeCode(JIXCdrTypeCode *tc)
{
    if (tc == nullptr || JIXCdrTypeCode_isSerialized(tc) ||
        JIXCdrTypeCode_isTypePrimitive(tc)) {
        return;
    }
    if (tc->members != nullptr) {
        for (uint32_t i = 0; i < tc->memberCount; ++i) {
            JIXCdrTypeCodeMember *m = &tc->members[i];
            destroyUnlessPrimitive(m->representation.typeCode);
            m->representation.typeCode = nullptr;
            if (m->name != nullptr) JIXOsapiHeap_freeString(m->name);
            m->name = nullptr;
            /* An array is owned whatever the count says. */
            if (m->labels != nullptr) JIXOsapiHeap_freeArray(m->labels);
            m->labels = nullptr;
        }
        JIXOsapiHeap_freeArray(tc->members);
    }
    tc->members = nullptr;
    tc->memberCount = 0;
    if (tc->name != nullptr) JIXOsapiHeap_freeString(tc->name);
    if (tc->dimensions != nullptr) JIXOsapiHeap_freeArray(tc->dimensions);
    tc->dimensionCount = 0;
    destroyUnlessPrimitive(tc->contentType);
    JIXOsapiHeap_freeStructure(tc);
}

int JIXCdrTypeCodeMember_set_labels(JIXCdrTypeCodeMember *member,
                                    int32_t *labels, uint32_t count,
                                    bool copy)
{
    if (count < 2) {
        member->label = labels[0];
        if (member->labels != nullptr) JIXOsapiHeap_freeArray(member->labels);
        member->labels = nullptr;
    } else if (copy) {
        const bool same = labels == member->labels;
        if (JIXOsapiHeap_reallocateArray(&member->labels, count, int32_t) ==
            nullptr) {
            return 0;
        }
        if (!same) {
            std::memcpy(member->labels, labels,
                        static_cast<size_t>(count) * sizeof(int32_t));
        }
    } else {
        if (member->labels != nullptr && member->labels != labels) {
            JIXOsapiHeap_freeArray(member->labels);
        }
        member->labels = labels;
    }
    member->labelCount = count;
    return 1;
}

/* ========================================================================
 * Tables */

const char *JIXCdrTypeCode_extensibility_kind_to_str(uint32_t kind)
{
    if (kind == JIX_CDR_FINAL_EXTENSIBILITY) return "FINAL_EXTENSIBILITY";
    if (kind == JIX_CDR_EXTENSIBLE_EXTENSIBILITY) {
        return "EXTENSIBLE_EXTENSIBILITY";
    }
    return "MUTABLE_EXTENSIBILITY";
}

uint32_t JIXCdrTCKind_to_cdr_primitive_type(uint32_t kind)
{
    static const uint16_t table[21] = {
        0xffff, JIX_CDR_PRIMITIVE_SHORT, JIX_CDR_PRIMITIVE_LONG,
        JIX_CDR_PRIMITIVE_UNSIGNED_SHORT, JIX_CDR_PRIMITIVE_UNSIGNED_LONG,
        JIX_CDR_PRIMITIVE_FLOAT, JIX_CDR_PRIMITIVE_DOUBLE,
        JIX_CDR_PRIMITIVE_BOOLEAN, JIX_CDR_PRIMITIVE_CHAR,
        JIX_CDR_PRIMITIVE_OCTET, 0xffff, 0xffff, JIX_CDR_PRIMITIVE_ENUM,
        0xffff, 0xffff, 0xffff, 0xffff, JIX_CDR_PRIMITIVE_LONG_LONG,
        JIX_CDR_PRIMITIVE_UNSIGNED_LONG_LONG, JIX_CDR_PRIMITIVE_LONG_DOUBLE,
        JIX_CDR_PRIMITIVE_WCHAR};
    return kind < 21 ? table[kind] : 0xffff;
}

namespace {

inline bool isPrimitiveKind(uint32_t kind)
{
    return kind <= JIX_CDR_TK_OCTET ||
           (kind >= JIX_CDR_TK_LONGLONG && kind <= JIX_CDR_TK_WCHAR);
}

}  // namespace

int JIXCdrTypeCode_memberRequireExtendedHeader(uint32_t kind, int32_t id)
{
    if (id > 0x3f00) return 1;
    if (kind == JIX_CDR_TK_NULL) return 1;
    return isPrimitiveKind(kind) || kind == JIX_CDR_TK_ENUM ? 0 : 1;
}

bool JIXCdrTypeCode_isTypePrimitive(const JIXCdrTypeCode *tc)
{
    if (tc == nullptr) return false;
    uint32_t kind;
    if (JIXCdrTypeCode_isSerialized(tc)) {
        if (!JIXCdrTypeCode_get_kindFunc(tc, &kind)) return false;
    } else {
        kind = tc->kind & ~JIX_CDR_TK_FLAGS_MASK;
    }
    return isPrimitiveKind(kind);
}

bool JIXCdrTypeCodeMemberFlags_is_key(JIXCdrTypeCodeMemberFlags flags)
{
    return (flags & 1) != 0;
}

bool JIXCdrTypeCodeMemberFlags_is_required(JIXCdrTypeCodeMemberFlags flags)
{
    return (flags & 3) != 0;
}

/* ========================================================================
 * Navigation */

int32_t JIXCdrTypeCode_CDR_initialize_streamI(const JIXCdrTypeCode *tc,
                                              JIXCdrStream *stream)
{
    std::memset(stream, 0, sizeof *stream);
    JIXCdrStream_init(stream);
    const bool little = (firstWord(tc) & JIX_CDR_TK_FLAG_SERIALIZED) != 0;
    stream->endian = little ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN;
    stream->swapBytes = little ? 0 : 1;
    stream->encapsulationId =
        little ? JIX_CDR_ENCAPSULATION_ID_CDR_LE : JIX_CDR_ENCAPSULATION_ID_CDR_BE;
    /* Reads never zero-fill: the type code is read-only. */
    stream->zeroPadding = 0;
    char *start = const_cast<char *>(reinterpret_cast<const char *>(tc));
    stream->savedAlignmentOrigin = start;
    uint16_t bodyLength = 0;
    std::memcpy(&bodyLength, start + 4, 2);
    if (!little) bodyLength = __builtin_bswap16(bodyLength);
    JIXCdrStream_attachBuffer(stream, start, static_cast<int>(bodyLength) + 6);
    return stream->bufferLength;
}

int JIXCdrTypeCode_CDR_skip_typecodeI(JIXCdrStream *stream)
{
    uint16_t bodyLength = 0;
    return skipAligned(stream, 4) &&
           JIXCdrStream_deserializeUnsignedShort(stream, &bodyLength) &&
           skipOctets(stream, bodyLength);
}

const char *JIXCdrTypeCode_CDR_deserialize_stringI(JIXCdrStream *stream)
{
    uint32_t count = 0;
    if (!JIXCdrStream_deserializeUnsignedLong(stream, &count)) return nullptr;
    const char *text = stream->position;
    if (!skipOctets(stream, count)) return nullptr;
    return text;
}

namespace {

/* Moves from the kind word of an aggregate to the element length of its
 * first member. Returns: 0 when a read fails; *count the member count. */
int toFirstMember(JIXCdrStream *stream, uint32_t *count)
{
    uint32_t word = 0;
    if (!JIXCdrStream_deserializeUnsignedLong(stream, &word)) return 0;
    const uint32_t kind = kindOfWord(word);
    if (!isAggregateKind(kind) || !skipAligned(stream, 2) ||
        JIXCdrTypeCode_CDR_deserialize_stringI(stream) == nullptr) {
        return 0;
    }
    return readMemberCount(stream, kind, count);
}

/* Skips n member elements, the stream being at an element length. */
int skipMembers(JIXCdrStream *stream, uint32_t n)
{
    for (uint32_t m = 0; m < n; ++m) {
        uint16_t length = 0;
        if (!JIXCdrStream_deserializeUnsignedShort(stream, &length) ||
            !skipOctets(stream, length)) {
            return 0;
        }
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Member walks: per thread, the last member reached in a few type codes.
 * A mark is only trusted while the walk that made it is open (the caller
 * then keeps the type codes alive and unchanged); beginning the outermost
 * walk forgets every mark. */

constexpr int kWalkMarks = 32;

struct WalkMark {
    const JIXCdrTypeCode *tc; /* type code walked (not owned); NULL: free */
    uint32_t index;           /* member reached */
    uint32_t count;           /* the type code's member count */
    uint32_t offset;          /* octets from tc to that member's length */
    uint32_t used;            /* walk clock at the last use */
};

struct WalkState {
    int32_t open;                 /* begin calls not yet ended */
    uint32_t clock;               /* advances on every use of a mark */
    WalkMark marks[kWalkMarks];
};

thread_local WalkState t_walk;

WalkMark *findMark(const JIXCdrTypeCode *tc)
{
    for (WalkMark &m : t_walk.marks) {
        if (m.tc == tc) return &m;
    }
    return nullptr;
}

/* The mark to reuse for a type code without one: a free or the stalest. */
WalkMark *freeMark()
{
    WalkMark *stalest = &t_walk.marks[0];
    for (WalkMark &m : t_walk.marks) {
        if (m.tc == nullptr) return &m;
        if (m.used < stalest->used) stalest = &m;
    }
    return stalest;
}

/* Moves stream, opened at tc's kind word, to member i's element length,
 * from the mark of an open walk when it is not past i. */
int toMemberLength(const JIXCdrTypeCode *tc, JIXCdrStream *stream,
                   uint32_t i)
{
    WalkMark *mark = t_walk.open > 0 ? findMark(tc) : nullptr;
    uint32_t from = 0;
    uint32_t count = 0;
    if (mark != nullptr && mark->index <= i) {
        stream->position = stream->buffer + mark->offset;
        from = mark->index;
        count = mark->count;
    } else if (!toFirstMember(stream, &count)) {
        return 0;
    }
    /* Member indexes from outside stay below the count. */
    if (i >= count || !skipMembers(stream, i - from)) return 0;
    if (t_walk.open > 0) {
        if (mark == nullptr) mark = freeMark();
        mark->tc = tc;
        mark->index = i;
        mark->count = count;
        mark->offset = static_cast<uint32_t>(stream->position - stream->buffer);
        mark->used = ++t_walk.clock;
    }
    return 1;
}

/* Opens a navigation stream on tc at member i's name. */
int openAtMember(const JIXCdrTypeCode *tc, uint32_t i, JIXCdrStream *stream)
{
    JIXCdrTypeCode_CDR_initialize_streamI(tc, stream);
    return toMemberLength(tc, stream, i) && skipAligned(stream, 2);
}

/* Moves from member i's name to representation r's id (sparse kinds). */
int memberToRepresentation(JIXCdrStream *stream, uint16_t r)
{
    uint16_t count = 0;
    if (JIXCdrTypeCode_CDR_deserialize_stringI(stream) == nullptr ||
        !skipOctets(stream, 1) || !skipAligned(stream, 2) ||
        !JIXCdrStream_deserializeUnsignedShort(stream, &count)) {
        return 0;
    }
    if (r >= count) return 0;
    for (uint16_t k = 0; k < r; ++k) {
        uint16_t length = 0;
        if (!JIXCdrStream_deserializeUnsignedShort(stream, &length) ||
            !skipOctets(stream, length)) {
            return 0;
        }
    }
    return skipAligned(stream, 2);
}

}  // namespace

void JIXCdrTypeCode_beginMemberWalk()
{
    if (t_walk.open++ == 0) {
        for (WalkMark &m : t_walk.marks) m.tc = nullptr;
        t_walk.clock = 0;
    }
}

void JIXCdrTypeCode_endMemberWalk()
{
    JIX_INVARIANT(t_walk.open > 0);
    if (t_walk.open > 0) --t_walk.open;
}

int JIXCdrTypeCode_CDR_goto_memberI(JIXCdrStream *stream, uint32_t i)
{
    uint32_t count = 0;
    if (!toFirstMember(stream, &count)) return 0;
    /* Member indexes from outside stay below the count. */
    if (i >= count) return 0;
    return skipMembers(stream, i) && skipAligned(stream, 2);
}

int JIXCdrTypeCode_CDR_goto_representationI(JIXCdrStream *stream, uint32_t i,
                                            uint16_t r)
{
    return JIXCdrTypeCode_CDR_goto_memberI(stream, i) &&
           memberToRepresentation(stream, r);
}

/* ========================================================================
 * Type-level accessors */

bool JIXCdrTypeCode_isSerialized(const JIXCdrTypeCode *tc)
{
    return (firstWord(tc) & JIX_CDR_TK_SERIALIZED_TEST) != 0;
}

int JIXCdrTypeCode_get_kindFunc(const JIXCdrTypeCode *tc, uint32_t *kind)
{
    return JIXCdrTypeCode_get_kind_ex(tc, kind, true);
}

int JIXCdrTypeCode_get_kind_ex(const JIXCdrTypeCode *tc, uint32_t *kind,
                               bool clearFlags)
{
    uint32_t word;
    if (JIXCdrTypeCode_isSerialized(tc)) {
        JIXCdrStream s;
        JIXCdrTypeCode_CDR_initialize_streamI(tc, &s);
        if (!JIXCdrStream_deserializeUnsignedLong(&s, &word)) return 0;
        word &= ~JIX_CDR_TK_FLAG_SERIALIZED;
    } else {
        word = tc->kind;
    }
    *kind = clearFlags ? (word & ~JIX_CDR_TK_FLAGS_MASK) : word;
    return 1;
}

const char *JIXCdrTypeCode_get_name(const JIXCdrTypeCode *tc)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) return tc->name;
    Nav nav;
    if (!openBody(tc, &nav) || !isNamedKind(nav.kind)) return nullptr;
    return JIXCdrTypeCode_CDR_deserialize_stringI(&nav.s);
}

int JIXCdrTypeCode_get_member_countFunc(const JIXCdrTypeCode *tc,
                                        uint32_t *count)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        *count = tc->memberCount;
        return 1;
    }
    Nav nav;
    if (!openAfterName(tc, &nav)) return 0;
    if (!isAggregateKind(nav.kind)) {
        *count = 0;
        return 1;
    }
    return readMemberCount(&nav.s, nav.kind, count);
}

int JIXCdrTypeCode_get_length(const JIXCdrTypeCode *tc, uint32_t *length)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        const bool multi = (tc->kind & ~JIX_CDR_TK_FLAGS_MASK) ==
                               JIX_CDR_TK_ARRAY &&
                           tc->dimensionCount > 1;
        if (multi && tc->dimensions == nullptr) return 0;
        *length = multi ? tc->dimensions[0] : tc->length;
        return 1;
    }
    Nav nav;
    if (!openBody(tc, &nav)) return 0;
    switch (nav.kind) {
    case JIX_CDR_TK_STRING:
    case JIX_CDR_TK_WSTRING:
    case JIX_CDR_TK_SEQUENCE:
        return JIXCdrStream_deserializeUnsignedLong(&nav.s, length);
    case JIX_CDR_TK_ARRAY: {
        uint32_t count = 0;
        if (!JIXCdrStream_deserializeUnsignedLong(&nav.s, &count)) return 0;
        if (count == 0) {
            *length = 0;
            return 1;
        }
        return JIXCdrStream_deserializeUnsignedLong(&nav.s, length);
    }
    default:
        *length = 0;
        return 1;
    }
}

int JIXCdrTypeCode_get_array_dimension_count(const JIXCdrTypeCode *tc,
                                             uint32_t *count)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        *count = tc->dimensionCount;
        return 1;
    }
    Nav nav;
    if (!openBody(tc, &nav)) return 0;
    if (nav.kind != JIX_CDR_TK_ARRAY) {
        *count = 0;
        return 1;
    }
    return JIXCdrStream_deserializeUnsignedLong(&nav.s, count);
}

int JIXCdrTypeCode_get_array_dimension(const JIXCdrTypeCode *tc, uint32_t i,
                                       uint32_t *dimension)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        if (tc->dimensionCount == 1) {
            *dimension = tc->length;
            return 1;
        }
        if (tc->dimensions == nullptr || i >= tc->dimensionCount) return 0;
        *dimension = tc->dimensions[i];
        return 1;
    }
    Nav nav;
    uint32_t count = 0;
    if (!openBody(tc, &nav) || nav.kind != JIX_CDR_TK_ARRAY ||
        !JIXCdrStream_deserializeUnsignedLong(&nav.s, &count)) {
        return 0;
    }
    if (count == 1) i = 0;
    if (i >= count) return 0;
    return skipOctets(&nav.s, i * 4) &&
           JIXCdrStream_deserializeUnsignedLong(&nav.s, dimension);
}

const JIXCdrTypeCode *JIXCdrTypeCode_get_content_type(const JIXCdrTypeCode *tc)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) return tc->contentType;
    Nav nav;
    if (!openAfterName(tc, &nav)) return nullptr;
    switch (nav.kind) {
    case JIX_CDR_TK_ARRAY: {
        uint32_t count = 0;
        if (!JIXCdrStream_deserializeUnsignedLong(&nav.s, &count) ||
            !JIXCdrStream_checkSize(&nav.s, static_cast<int64_t>(count) * 4)) {
            return nullptr;
        }
        nav.s.position += static_cast<size_t>(count) * 4;
        break;
    }
    case JIX_CDR_TK_SEQUENCE:
        if (!skipAligned(&nav.s, 4)) return nullptr;
        break;
    case JIX_CDR_TK_ALIAS:
        if (!skipOctets(&nav.s, 1)) return nullptr;
        break;
    case JIX_CDR_TK_UNION:
        if (!skipAligned(&nav.s, 4)) return nullptr;
        break;
    case JIX_CDR_TK_VALUE:
    case JIX_CDR_TK_SPARSE:
        if (!skipAligned(&nav.s, 2)) return nullptr;
        break;
    default:
        return nullptr;
    }
    return nestedAt(&nav.s);
}

const JIXCdrTypeCode *JIXCdrTypeCode_get_discriminator_type(
    const JIXCdrTypeCode *tc)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        return JIXCdrTypeCode_recordKindI(tc) == JIX_CDR_TK_UNION
                   ? tc->contentType
                   : nullptr;
    }
    Nav nav;
    if (!openAfterName(tc, &nav) || nav.kind != JIX_CDR_TK_UNION ||
        !skipAligned(&nav.s, 4)) {
        return nullptr;
    }
    return nestedAt(&nav.s);
}

int JIXCdrTypeCode_get_default_index(const JIXCdrTypeCode *tc, int32_t *index)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        *index = tc->defaultIndex;
        return 1;
    }
    Nav nav;
    if (!openAfterName(tc, &nav)) return 0;
    if (nav.kind != JIX_CDR_TK_UNION) {
        *index = -1;
        return 1;
    }
    return JIXCdrStream_deserializeLong(&nav.s, index);
}

const JIXCdrTypeCode *JIXCdrTypeCode_get_concrete_base_type(
    const JIXCdrTypeCode *tc)
{
    uint32_t kind;
    if (!JIXCdrTypeCode_get_kindFunc(tc, &kind)) return nullptr;
    if (kind == JIX_CDR_TK_STRUCT) return &JIXCdr_g_tc_null;
    return JIXCdrTypeCode_get_content_type(tc);
}

int JIXCdrTypeCode_get_type_modifier(const JIXCdrTypeCode *tc,
                                     int16_t *modifier)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        const uint32_t kind = tc->kind & ~JIX_CDR_TK_FLAGS_MASK;
        *modifier = kind == JIX_CDR_TK_STRUCT ? 0 : tc->typeModifier;
        return 1;
    }
    Nav nav;
    if (!openAfterName(tc, &nav)) return 0;
    if (nav.kind != JIX_CDR_TK_VALUE && nav.kind != JIX_CDR_TK_SPARSE) {
        *modifier = 0;
        return 1;
    }
    return JIXCdrStream_deserializeShort(&nav.s, modifier);
}

int JIXCdrTypeCode_is_alias_pointer(const JIXCdrTypeCode *tc, bool *pointer)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        *pointer = tc->isPointer;
        return 1;
    }
    Nav nav;
    if (!openAfterName(tc, &nav)) return 0;
    if (nav.kind != JIX_CDR_TK_ALIAS) {
        *pointer = false;
        return 1;
    }
    uint8_t octet = 0;
    if (!JIXCdrStream_deserializeOctet(&nav.s, &octet)) return 0;
    *pointer = octet != 0;
    return 1;
}

int JIXCdrTypeCode_get_extensibility_kind(const JIXCdrTypeCode *tc,
                                          uint32_t *extensibility)
{
    /* Aliases are followed iteratively; a validated chain is short. */
    for (int steps = 0; steps <= JIX_CDR_TYPECODE_MAX_DEPTH * 4; ++steps) {
        uint32_t kind;
        if (tc == nullptr || !JIXCdrTypeCode_get_kindFunc(tc, &kind)) return 0;
        switch (kind) {
        case JIX_CDR_TK_STRING:
        case JIX_CDR_TK_SEQUENCE:
        case JIX_CDR_TK_ARRAY:
        case JIX_CDR_TK_WSTRING:
        case JIX_CDR_TK_SPARSE:
            *extensibility = JIX_CDR_MUTABLE_EXTENSIBILITY;
            return 1;
        case JIX_CDR_TK_STRUCT:
        case JIX_CDR_TK_UNION:
        case JIX_CDR_TK_ENUM:
        case JIX_CDR_TK_VALUE: {
            uint32_t word;
            if (!JIXCdrTypeCode_get_kind_ex(tc, &word, false)) return 0;
            if (word & JIX_CDR_TK_FLAG_FINAL) {
                *extensibility = JIX_CDR_FINAL_EXTENSIBILITY;
            } else if (word & JIX_CDR_TK_FLAG_MUTABLE) {
                *extensibility = JIX_CDR_MUTABLE_EXTENSIBILITY;
            } else {
                *extensibility = JIX_CDR_EXTENSIBLE_EXTENSIBILITY;
            }
            return 1;
        }
        case JIX_CDR_TK_ALIAS:
            tc = JIXCdrTypeCode_get_content_type(tc);
            break;
        default:
            *extensibility = JIX_CDR_FINAL_EXTENSIBILITY;
            return 1;
        }
    }
    return 0;
}

int JIXCdrTypeCode_is_indexed(const JIXCdrTypeCode *tc, int *indexed)
{
    *indexed = !JIXCdrTypeCode_isSerialized(tc) &&
               (tc->kind & JIX_CDR_TK_FLAG_INDEXED) != 0;
    return 1;
}

const JIXCdrTypeCodeMember *JIXCdrTypeCode_get_member(const JIXCdrTypeCode *tc,
                                                      uint32_t i)
{
    if (JIXCdrTypeCode_isSerialized(tc) || tc->members == nullptr) {
        return nullptr;
    }
    return &tc->members[i];
}

int32_t JIXCdrTypeCode_get_stream_length(const JIXCdrTypeCode *tc)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) return -1;
    JIXCdrStream s;
    return JIXCdrTypeCode_CDR_initialize_streamI(tc, &s);
}

int JIXCdrTypeCode_is_keyed(const JIXCdrTypeCode *tc, bool *keyed)
{
    /* Member loops below resume where the last access stopped. */
    JIXCdrTypeCodeMemberWalk walk;
    *keyed = false;
    uint32_t kind;
    if (!JIXCdrTypeCode_get_kindFunc(tc, &kind)) return 0;
    for (int steps = 0; kind == JIX_CDR_TK_ALIAS; ++steps) {
        tc = JIXCdrTypeCode_get_content_type(tc);
        if (tc == nullptr || steps > JIX_CDR_TYPECODE_MAX_DEPTH * 4 ||
            !JIXCdrTypeCode_get_kindFunc(tc, &kind)) {
            return 0;
        }
    }
    const JIXCdrTypeCode *base = JIXCdrTypeCode_get_concrete_base_type(tc);
    if (base != nullptr) {
        uint32_t baseKind;
        if (!JIXCdrTypeCode_get_kindFunc(base, &baseKind)) return 0;
        if (baseKind != JIX_CDR_TK_NULL) {
            bool baseKeyed = false;
            if (!JIXCdrTypeCode_is_keyed(base, &baseKeyed)) return 0;
            if (baseKeyed) {
                *keyed = true;
                return 1;
            }
        }
    }
    uint32_t count;
    if (!JIXCdrTypeCode_get_member_countFunc(tc, &count)) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        bool key = false;
        if (!JIXCdrTypeCode_is_member_key(tc, i, &key)) return 0;
        if (key) {
            *keyed = true;
            return 1;
        }
    }
    return 1;
}

/* ========================================================================
 * Member-level accessors */

const char *JIXCdrTypeCode_get_member_nameFunc(const JIXCdrTypeCode *tc,
                                               uint32_t i)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        return tc->members == nullptr ? nullptr : tc->members[i].name;
    }
    WireMember m;
    return readWireMember(tc, i, &m) ? m.name : nullptr;
}

const JIXCdrTypeCode *JIXCdrTypeCode_get_member_typeFunc(
    const JIXCdrTypeCode *tc, uint32_t i)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        return tc->members == nullptr
                   ? nullptr
                   : tc->members[i].representation.typeCode;
    }
    WireMember m;
    if (!readWireMember(tc, i, &m)) return nullptr;
    if (m.enclosingKind == JIX_CDR_TK_SPARSE) {
        WireRepresentation rep;
        return readWireRepresentation(tc, i, 0, &rep) ? rep.type : nullptr;
    }
    return m.type;
}

int JIXCdrTypeCode_get_member_flags(const JIXCdrTypeCode *tc, uint32_t i,
                                    uint8_t *flags)
{
    uint32_t kind;
    if (!JIXCdrTypeCode_get_kindFunc(tc, &kind)) return 0;
    if (kind == JIX_CDR_TK_UNION) {
        *flags = 0;
        return 1;
    }
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        if (tc->members == nullptr) return 0;
        *flags = tc->members[i].flags;
        return 1;
    }
    WireMember m;
    if (!readWireMember(tc, i, &m)) return 0;
    switch (m.enclosingKind) {
    case JIX_CDR_TK_SPARSE:
        *flags = m.flagsOctet;
        break;
    case JIX_CDR_TK_STRUCT:
    case JIX_CDR_TK_VALUE:
        *flags = m.flagsOctet == 0 ? JIX_CDR_TYPECODE_MEMBER_REQUIRED
                                   : m.flagsOctet;
        break;
    default: /* enum members carry no flags: those of a new member */
        *flags = JIX_CDR_TYPECODE_MEMBER_REQUIRED;
        break;
    }
    return 1;
}

int JIXCdrTypeCode_is_member_key(const JIXCdrTypeCode *tc, uint32_t i,
                                 bool *key)
{
    uint8_t flags;
    if (!JIXCdrTypeCode_get_member_flags(tc, i, &flags)) return 0;
    *key = JIXCdrTypeCodeMemberFlags_is_key(flags);
    return 1;
}

int JIXCdrTypeCode_is_member_required(const JIXCdrTypeCode *tc, uint32_t i,
                                      bool *required)
{
    uint8_t flags;
    if (!JIXCdrTypeCode_get_member_flags(tc, i, &flags)) return 0;
    *required = JIXCdrTypeCodeMemberFlags_is_required(flags);
    return 1;
}

int JIXCdrTypeCode_is_member_pointer(const JIXCdrTypeCode *tc, uint32_t i,
                                     bool *pointer)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        if (tc->members == nullptr) return 0;
        *pointer = tc->members[i].representation.isPointer;
        return 1;
    }
    return JIXCdrTypeCode_is_representation_pointer(tc, i, 0, pointer);
}

int JIXCdrTypeCode_get_member_bitfield_bits(const JIXCdrTypeCode *tc,
                                            uint32_t i, int16_t *bits)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        if (tc->members == nullptr) return 0;
        *bits = tc->members[i].representation.bitfieldBits;
        return 1;
    }
    return JIXCdrTypeCode_get_representation_bitfield_bits(tc, i, 0, bits);
}

int JIXCdrTypeCode_is_member_bitfield(const JIXCdrTypeCode *tc, uint32_t i,
                                      bool *bitfield)
{
    int16_t bits;
    if (!JIXCdrTypeCode_get_member_bitfield_bits(tc, i, &bits)) return 0;
    *bitfield = bits >= 0;
    return 1;
}

int JIXCdrTypeCode_get_member_visibility(const JIXCdrTypeCode *tc, uint32_t i,
                                         int16_t *visibility)
{
    uint32_t kind;
    if (!JIXCdrTypeCode_get_kindFunc(tc, &kind)) return 0;
    if (kind == JIX_CDR_TK_STRUCT) {
        *visibility = 1;
        return 1;
    }
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        if (tc->members == nullptr) return 0;
        *visibility = tc->members[i].visibility;
        return 1;
    }
    WireMember m;
    if (!readWireMember(tc, i, &m)) return 0;
    *visibility = m.visibility;
    return 1;
}

int JIXCdrTypeCode_get_member_ordinal(const JIXCdrTypeCode *tc, uint32_t i,
                                      int32_t *ordinal)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        if (tc->members == nullptr) return 0;
        *ordinal = tc->members[i].ordinal;
        return 1;
    }
    WireMember m;
    if (!readWireMember(tc, i, &m)) return 0;
    *ordinal = m.ordinal;
    return 1;
}

int JIXCdrTypeCode_get_member_label_count(const JIXCdrTypeCode *tc,
                                          uint32_t i, uint32_t *count)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        if (tc->members == nullptr) return 0;
        *count = tc->members[i].labelCount;
        return 1;
    }
    WireMember m;
    if (!readWireMember(tc, i, &m)) return 0;
    *count = m.labelCount;
    return 1;
}

int JIXCdrTypeCode_get_member_label(const JIXCdrTypeCode *tc, uint32_t i,
                                    uint32_t j, int32_t *label)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        if (tc->members == nullptr) return 0;
        return JIXCdrTypeCodeMember_get_label(&tc->members[i], label, j);
    }
    WireMember m;
    if (!readWireMember(tc, i, &m) || j >= m.labelCount) return 0;
    m.labels.position += static_cast<size_t>(j) * 4;
    return JIXCdrStream_deserializeLong(&m.labels, label);
}

/* ========================================================================
 * Representation-level accessors */

int JIXCdrTypeCode_get_representation_count(const JIXCdrTypeCode *tc,
                                            uint32_t i, uint16_t *count)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        if (tc->members == nullptr) return 0;
        *count = tc->members[i].representationCount;
        return 1;
    }
    WireMember m;
    if (!readWireMember(tc, i, &m)) return 0;
    *count = m.representationCount;
    return 1;
}

int JIXCdrTypeCode_get_representation_id(const JIXCdrTypeCode *tc, uint32_t i,
                                         uint16_t r, uint32_t *id)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        if (tc->members == nullptr) return 0;
        return JIXCdrTypeCodeMember_get_id(&tc->members[i], r, id);
    }
    uint32_t kind;
    if (!JIXCdrTypeCode_get_kindFunc(tc, &kind)) return 0;
    if (kind == JIX_CDR_TK_SPARSE) {
        WireRepresentation rep;
        if (!readWireRepresentation(tc, i, r, &rep)) return 0;
        *id = rep.id;
        return 1;
    }
    if (kind == JIX_CDR_TK_UNION) {
        *id = i + 1;
        return 1;
    }
    uint32_t offset = 0;
    if (!JIXCdrTypeCode_getBaseIdOffsetI(tc, &offset)) return 0;
    *id = i + offset;
    return 1;
}

const JIXCdrTypeCode *JIXCdrTypeCode_get_representation_type(
    const JIXCdrTypeCode *tc, uint32_t i, uint16_t r)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        const JIXCdrTypeCodeRepresentation *rep =
            recordRepresentation(tc, i, r);
        return rep == nullptr ? nullptr : rep->typeCode;
    }
    WireMember m;
    if (!readWireMember(tc, i, &m)) return nullptr;
    if (m.enclosingKind == JIX_CDR_TK_SPARSE) {
        WireRepresentation rep;
        return readWireRepresentation(tc, i, r, &rep) ? rep.type : nullptr;
    }
    return r == 0 ? m.type : nullptr;
}

int JIXCdrTypeCode_is_representation_pointer(const JIXCdrTypeCode *tc,
                                             uint32_t i, uint16_t r,
                                             bool *pointer)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        const JIXCdrTypeCodeRepresentation *rep =
            recordRepresentation(tc, i, r);
        if (rep == nullptr) return 0;
        *pointer = rep->isPointer;
        return 1;
    }
    WireMember m;
    if (!readWireMember(tc, i, &m)) return 0;
    if (m.enclosingKind == JIX_CDR_TK_SPARSE) {
        WireRepresentation rep;
        if (!readWireRepresentation(tc, i, r, &rep)) return 0;
        *pointer = rep.pointer != 0;
        return 1;
    }
    if (r != 0) return 0;
    *pointer = m.pointer != 0;
    return 1;
}

int JIXCdrTypeCode_get_representation_bitfield_bits(const JIXCdrTypeCode *tc,
                                                    uint32_t i, uint16_t r,
                                                    int16_t *bits)
{
    if (!JIXCdrTypeCode_isSerialized(tc)) {
        const JIXCdrTypeCodeRepresentation *rep =
            recordRepresentation(tc, i, r);
        if (rep == nullptr) return 0;
        *bits = rep->bitfieldBits;
        return 1;
    }
    WireMember m;
    if (!readWireMember(tc, i, &m)) return 0;
    if (m.enclosingKind == JIX_CDR_TK_SPARSE) {
        WireRepresentation rep;
        if (!readWireRepresentation(tc, i, r, &rep)) return 0;
        *bits = rep.bits;
        return 1;
    }
    if (r != 0) return 0;
    *bits = m.bits;
    return 1;
}

int JIXCdrTypeCode_is_representation_bitfield(const JIXCdrTypeCode *tc,
                                              uint32_t i, uint16_t r,
                                              bool *bitfield)
{
    int16_t bits;
    if (!JIXCdrTypeCode_get_representation_bitfield_bits(tc, i, r, &bits)) {
        return 0;
    }
    *bitfield = bits >= 0;
    return 1;
}

/* ========================================================================
 * Member-record accessors */

const char *JIXCdrTypeCodeMember_get_name(const JIXCdrTypeCodeMember *member)
{
    return member->name;
}

const JIXCdrTypeCode *JIXCdrTypeCodeMember_get_type(
    const JIXCdrTypeCodeMember *member)
{
    return member->representation.typeCode;
}

int JIXCdrTypeCodeMember_get_label_count(const JIXCdrTypeCodeMember *member,
                                         uint32_t *count)
{
    *count = member->labelCount;
    return 1;
}

int JIXCdrTypeCodeMember_get_label(const JIXCdrTypeCodeMember *member,
                                   int32_t *label, uint32_t j)
{
    if (member->labelCount == 1) {
        *label = member->label;
        return 1;
    }
    if (member->labels == nullptr) return 0;
    *label = member->labels[j];
    return 1;
}

int JIXCdrTypeCodeMember_get_ordinal(const JIXCdrTypeCodeMember *member,
                                     int32_t *ordinal)
{
    *ordinal = member->ordinal;
    return 1;
}

int JIXCdrTypeCodeMember_is_pointer(const JIXCdrTypeCodeMember *member,
                                    bool *pointer)
{
    *pointer = member->representation.isPointer;
    return 1;
}

int JIXCdrTypeCodeMember_get_bitfield_bits(const JIXCdrTypeCodeMember *member,
                                           int16_t *bits)
{
    *bits = member->representation.bitfieldBits;
    return 1;
}

int JIXCdrTypeCodeMember_is_bitfield(const JIXCdrTypeCodeMember *member,
                                     bool *bitfield)
{
    *bitfield = member->representation.bitfieldBits >= 0;
    return 1;
}

int JIXCdrTypeCodeMember_get_visibility(const JIXCdrTypeCodeMember *member,
                                        int16_t *visibility)
{
    *visibility = member->visibility;
    return 1;
}

int JIXCdrTypeCodeMember_get_flags(const JIXCdrTypeCodeMember *member,
                                   uint8_t *flags)
{
    *flags = member->flags;
    return 1;
}

int JIXCdrTypeCodeMember_is_key(const JIXCdrTypeCodeMember *member, bool *key)
{
    *key = JIXCdrTypeCodeMemberFlags_is_key(member->flags);
    return 1;
}

int JIXCdrTypeCodeMember_is_required(const JIXCdrTypeCodeMember *member,
                                     bool *required)
{
    *required = JIXCdrTypeCodeMemberFlags_is_required(member->flags);
    return 1;
}

int JIXCdrTypeCodeMember_get_id(const JIXCdrTypeCodeMember *member,
                                uint16_t r, uint32_t *id)
{
    if (member->representations != nullptr) {
        *id = member->representations[r].id;
        return 1;
    }
    if (r != 0) return 0;
    *id = member->representation.id;
    return 1;
}

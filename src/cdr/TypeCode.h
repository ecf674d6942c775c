/* JIXCdrTypeCode: type codes, the description of a data type (kind, name,
 * members and their types, union labels, bounds, array dimensions, base
 * types, extensibility, member flags), in two forms behind one pointer:
 *   - the record form: a tree of JIXCdrTypeCode records in memory;
 *   - the serialized form: the type code's CDR octets in one contiguous
 *     buffer, as they travel in discovery (parameter 0x8004) and are kept
 *     after being received.
 * Every accessor takes a pointer to the first 32-bit word, tells the form
 * from it and answers the same question for both forms. The serialized form
 * is read in place (names and nested type codes come back as pointers into
 * the buffer) through a stack-local navigation stream.
 *
 * A serialized type code received from a peer must pass
 * JIXCdrTypeCode_validate (JIXCdrTypeCode_deserialize applies it) before it
 * is handed to the accessors: the validator bounds every nested length, name
 * and element by its parent and the nesting depth, so the recursive
 * operations here terminate and never read outside the type code.
 *
 * The module spans TypeCode.cpp (records, accessors, navigation, member
 * walks), TypeCodeValidate.cpp (validation of received type codes),
 * TypeCodeSerialize.cpp (wire form, stored buffers, equality,
 * serializability, inheritance), TypeCodePrint.cpp (IDL text) and
 * TypeCodeDefault.cpp (default samples, union discriminators).
 * Layer: cdr. Threads: type codes are read-only once built; any number of
 * threads may read one at once (no lock). Building, destroying or setting
 * labels must not overlap with readers of the same record. */
#ifndef CDR_TYPECODE_H
#define CDR_TYPECODE_H

#include "cdr/CdrStream.h"

#include <cstdint>

struct REDAFastBufferPool;

/* ------------------------------------------------------------------------
 * Kinds (the C interface's DDS_TCKind has the same values) */

constexpr uint32_t JIX_CDR_TK_NULL = 0;
constexpr uint32_t JIX_CDR_TK_SHORT = 1;
constexpr uint32_t JIX_CDR_TK_LONG = 2;
constexpr uint32_t JIX_CDR_TK_USHORT = 3;
constexpr uint32_t JIX_CDR_TK_ULONG = 4;
constexpr uint32_t JIX_CDR_TK_FLOAT = 5;
constexpr uint32_t JIX_CDR_TK_DOUBLE = 6;
constexpr uint32_t JIX_CDR_TK_BOOLEAN = 7;
constexpr uint32_t JIX_CDR_TK_CHAR = 8;
constexpr uint32_t JIX_CDR_TK_OCTET = 9;
constexpr uint32_t JIX_CDR_TK_STRUCT = 10;
constexpr uint32_t JIX_CDR_TK_UNION = 11;
constexpr uint32_t JIX_CDR_TK_ENUM = 12;
constexpr uint32_t JIX_CDR_TK_STRING = 13;
constexpr uint32_t JIX_CDR_TK_SEQUENCE = 14;
constexpr uint32_t JIX_CDR_TK_ARRAY = 15;
constexpr uint32_t JIX_CDR_TK_ALIAS = 16;
constexpr uint32_t JIX_CDR_TK_LONGLONG = 17;
constexpr uint32_t JIX_CDR_TK_ULONGLONG = 18;
constexpr uint32_t JIX_CDR_TK_LONGDOUBLE = 19;
constexpr uint32_t JIX_CDR_TK_WCHAR = 20;
constexpr uint32_t JIX_CDR_TK_WSTRING = 21;
constexpr uint32_t JIX_CDR_TK_VALUE = 22;
constexpr uint32_t JIX_CDR_TK_SPARSE = 23;
constexpr uint32_t JIX_CDR_TK_RAW_BYTES = 126;
constexpr uint32_t JIX_CDR_TK_RAW_BYTES_KEYED = 127;

/* Bits of the kind word. */
constexpr uint32_t JIX_CDR_TK_FLAGS_MASK = 0xff00;       /* cleared for kinds */
constexpr uint32_t JIX_CDR_TK_FLAG_MUTABLE = 0x2000;     /* alone: mutable */
constexpr uint32_t JIX_CDR_TK_FLAG_FINAL = 0x4000;       /* final */
constexpr uint32_t JIX_CDR_TK_FLAG_EXTENSIBILITY = 0x6000;
constexpr uint32_t JIX_CDR_TK_FLAG_INDEXED = 0x8000;     /* record form only */
constexpr uint32_t JIX_CDR_TK_FLAG_SERIALIZED = 0x80000000u;
/* Form test: any of these bits in the first word (host order) means the
 * serialized form. */
constexpr uint32_t JIX_CDR_TK_SERIALIZED_TEST = 0x80000080u;

/* Extensibility kinds. */
constexpr uint32_t JIX_CDR_FINAL_EXTENSIBILITY = 0;
constexpr uint32_t JIX_CDR_EXTENSIBLE_EXTENSIBILITY = 1;
constexpr uint32_t JIX_CDR_MUTABLE_EXTENSIBILITY = 2;

/* Member flags (one octet): 0 optional, 1 key, 2 required. */
typedef uint8_t JIXCdrTypeCodeMemberFlags;
constexpr uint8_t JIX_CDR_TYPECODE_MEMBER_OPTIONAL = 0;
constexpr uint8_t JIX_CDR_TYPECODE_MEMBER_KEY = 1;
constexpr uint8_t JIX_CDR_TYPECODE_MEMBER_REQUIRED = 2;

/* Type modifiers of value and sparse types. */
constexpr int16_t JIX_CDR_VM_NONE = 0;
constexpr int16_t JIX_CDR_VM_CUSTOM = 1;
constexpr int16_t JIX_CDR_VM_ABSTRACT = 2;
constexpr int16_t JIX_CDR_VM_TRUNCATABLE = 3;

/* Limits applied to type codes received from outside. */
constexpr int JIX_CDR_TYPECODE_MAX_DEPTH = 64; /* nested type codes */
/* Largest element count (product of the dimensions) of an array. */
constexpr uint64_t JIX_CDR_TYPECODE_MAX_ARRAY_ELEMENTS = 0x7fffffffu;

/* ------------------------------------------------------------------------
 * Records */

struct JIXCdrTypeCode;

/* One representation of a member. Ownership: typeCode is owned by the
 * member unless it is a shared primitive type code. */
struct JIXCdrTypeCodeRepresentation {
    uint32_t id;                    /* member id; 0x7fffffff in a new member */
    bool isPointer;                 /* member held through a pointer */
    int16_t bitfieldBits;           /* bit count; negative: no bitfield */
    const JIXCdrTypeCode *typeCode; /* the member's type */
};

/* A member of a struct, union, enum, value or sparse type code.
 * Ownership: name, labels, representations and the types are owned. */
struct JIXCdrTypeCodeMember {
    char *name;                                  /* owned text */
    JIXCdrTypeCodeRepresentation representation; /* inline representation 0 */
    int32_t ordinal;              /* enumerator value (enum members) */
    uint32_t labelCount;          /* union case labels */
    int32_t label;                /* the only label when labelCount is 1 */
    int32_t *labels;              /* owned, labelCount entries, when not 1 */
    JIXCdrTypeCodeMemberFlags flags; /* 0 optional, 1 key, 2 required */
    int16_t visibility;           /* 0 private, 1 public */
    uint16_t representationCount; /* 1 with the inline one only */
    JIXCdrTypeCodeRepresentation *representations; /* owned or NULL */
};

/* The record form. Ownership: name, dimensions, members and contentType
 * (unless a shared primitive) are owned; a record built by the C interface
 * with the indexed bit is followed by JIXCdrTypeCodeIndexed's index. */
struct JIXCdrTypeCode {
    uint32_t kind;                     /* kind word, bit 31 clear */
    bool isPointer;                    /* alias: aliased type by pointer */
    int32_t defaultIndex;              /* union default member, -1 none */
    char *name;                        /* owned text or NULL */
    const JIXCdrTypeCode *contentType; /* element/aliased/discriminator/base */
    uint32_t length;                   /* bound, or the single dimension */
    uint32_t dimensionCount;           /* array dimensions */
    uint32_t *dimensions;              /* owned, when dimensionCount > 1 */
    uint32_t memberCount;              /* entries of members */
    JIXCdrTypeCodeMember *members;     /* owned array */
    int16_t typeModifier;              /* value and sparse: JIX_CDR_VM_* */
};

/* A record with the indexed bit (0x8000) set: the member index that the C
 * interface's type-code layer owns follows the record. */
struct JIXCdrTypeCodeIndexed {
    JIXCdrTypeCode typeCode; /* the record */
    void *memberIndex;       /* not owned here; not used by this module */
};

/* Shared primitive type codes (constant records; never freed). */
extern const JIXCdrTypeCode JIXCdr_g_tc_null;
extern const JIXCdrTypeCode JIXCdr_g_tc_boolean;
extern const JIXCdrTypeCode JIXCdr_g_tc_octet;
extern const JIXCdrTypeCode JIXCdr_g_tc_short;
extern const JIXCdrTypeCode JIXCdr_g_tc_ushort;
extern const JIXCdrTypeCode JIXCdr_g_tc_long;
extern const JIXCdrTypeCode JIXCdr_g_tc_ulong;
extern const JIXCdrTypeCode JIXCdr_g_tc_longlong;
extern const JIXCdrTypeCode JIXCdr_g_tc_ulonglong;
extern const JIXCdrTypeCode JIXCdr_g_tc_float;
extern const JIXCdrTypeCode JIXCdr_g_tc_double;
extern const JIXCdrTypeCode JIXCdr_g_tc_longdouble;
extern const JIXCdrTypeCode JIXCdr_g_tc_char;
extern const JIXCdrTypeCode JIXCdr_g_tc_wchar;

/* ------------------------------------------------------------------------
 * Records: building and destroying */

/* Allocates a record of the given kind word: pointer flag 0, default index
 * -1, every other field zero or NULL.
 * Returns: the record, or NULL (logged by the heap) when memory fails.
 * Ownership: the caller; free with JIXCdrTypeCode_destroyTypeCode. */
JIXCdrTypeCode *JIXCdrTypeCode_new(uint32_t kind);

/* Sets a member record to the new-member state: id 0x7fffffff, pointer 0,
 * bitfield bits -1, flags 2 (required), visibility 1, one representation,
 * every other field zero or NULL. */
void JIXCdrTypeCodeMember_initialize(JIXCdrTypeCodeMember *member);

/* Frees a record-form type code: members (their non-primitive types, names
 * and label arrays), name, dimensions and the non-primitive content type,
 * recursively. Representation arrays are not released. NULL, shared
 * primitive type codes and serialized type codes are ignored. */
void JIXCdrTypeCode_destroyTypeCode(JIXCdrTypeCode *tc);

/* Sets a member's labels. count below 2: the inline label takes labels[0]
 * and a held array is freed. count 2 or more with copy: the held array is
 * resized and the labels copied in; without copy: the held array is freed
 * and the member takes labels.
 * Returns: 1, or 0 with the member unchanged when the heap refuses.
 * Requires: labels holds at least max(count, 1) entries.
 * Ownership: without copy (count >= 2) labels passes to the member. */
int JIXCdrTypeCodeMember_set_labels(JIXCdrTypeCodeMember *member,
                                    int32_t *labels, uint32_t count,
                                    bool copy);

/* ------------------------------------------------------------------------
 * Tables */

/* Returns: "FINAL_EXTENSIBILITY" for 0, "EXTENSIBLE_EXTENSIBILITY" for 1,
 * "MUTABLE_EXTENSIBILITY" otherwise. */
const char *JIXCdrTypeCode_extensibility_kind_to_str(uint32_t kind);

/* Returns: the JIXCdrPrimitiveType of a kind, 0xffff for non-primitives. */
uint32_t JIXCdrTCKind_to_cdr_primitive_type(uint32_t kind);

/* Returns: 1 when a member of that kind and id needs the extended parameter
 * header in a mutable encoding (always for ids above 0x3f00). */
int JIXCdrTypeCode_memberRequireExtendedHeader(uint32_t kind, int32_t id);

/* Returns: true when bit 0 (key) of flags is set. */
bool JIXCdrTypeCodeMemberFlags_is_key(JIXCdrTypeCodeMemberFlags flags);
/* Returns: true when bit 0 or bit 1 of flags is set. */
bool JIXCdrTypeCodeMemberFlags_is_required(JIXCdrTypeCodeMemberFlags flags);

/* ------------------------------------------------------------------------
 * Type-level accessors. Conventions: booleans return 1, or 0 when a
 * serialized type code cannot be read or a record lacks the array asked for;
 * pointers return NULL in the same cases. Out-parameters are written only on
 * success. Names and nested type codes of the serialized form point into its
 * buffer and live as long as it does. */

/* Returns: true when tc is in serialized form (form test). */
bool JIXCdrTypeCode_isSerialized(const JIXCdrTypeCode *tc);

/* Reads the kind (bits 8-15 and bit 31 cleared). */
int JIXCdrTypeCode_get_kindFunc(const JIXCdrTypeCode *tc, uint32_t *kind);
/* Reads the kind word without bit 31; bits 8-15 cleared when clearFlags. */
int JIXCdrTypeCode_get_kind_ex(const JIXCdrTypeCode *tc, uint32_t *kind,
                               bool clearFlags);
/* Returns: the name, or NULL for unnamed kinds or an unreadable name. */
const char *JIXCdrTypeCode_get_name(const JIXCdrTypeCode *tc);
/* Reads the member count (0 for kinds without members). */
int JIXCdrTypeCode_get_member_countFunc(const JIXCdrTypeCode *tc,
                                        uint32_t *count);
/* Reads the bound of a string, wide string or sequence, or an array's first
 * dimension (0 for other kinds). */
int JIXCdrTypeCode_get_length(const JIXCdrTypeCode *tc, uint32_t *length);
/* Reads an array's dimension count (0 for other kinds). */
int JIXCdrTypeCode_get_array_dimension_count(const JIXCdrTypeCode *tc,
                                             uint32_t *count);
/* Reads dimension i of an array (with one dimension, i is ignored).
 * Returns: 0 when i is not below the dimension count. */
int JIXCdrTypeCode_get_array_dimension(const JIXCdrTypeCode *tc, uint32_t i,
                                       uint32_t *dimension);
/* Returns: the element type of a sequence or array, the aliased type of an
 * alias, the discriminator of a union, the base of a value or sparse type;
 * NULL otherwise. */
const JIXCdrTypeCode *JIXCdrTypeCode_get_content_type(const JIXCdrTypeCode *tc);
/* Returns: a union's discriminator type. */
const JIXCdrTypeCode *JIXCdrTypeCode_get_discriminator_type(
    const JIXCdrTypeCode *tc);
/* Reads a union's default member index (-1: none). */
int JIXCdrTypeCode_get_default_index(const JIXCdrTypeCode *tc, int32_t *index);
/* Returns: &JIXCdr_g_tc_null for a struct; the base type of a value or
 * sparse type (a null-kind type code or NULL when it has no base); the
 * content type of the other kinds. */
const JIXCdrTypeCode *JIXCdrTypeCode_get_concrete_base_type(
    const JIXCdrTypeCode *tc);
/* Reads the type modifier (0 for kinds other than value and sparse). */
int JIXCdrTypeCode_get_type_modifier(const JIXCdrTypeCode *tc,
                                     int16_t *modifier);
/* Reads an alias's pointer flag. */
int JIXCdrTypeCode_is_alias_pointer(const JIXCdrTypeCode *tc, bool *pointer);
/* Reads the extensibility kind (JIX_CDR_*_EXTENSIBILITY): collections and
 * sparse are mutable, struct/union/enum/value follow the kind word's bits,
 * an alias its content type, every other kind is final. */
int JIXCdrTypeCode_get_extensibility_kind(const JIXCdrTypeCode *tc,
                                          uint32_t *extensibility);
/* Reads the indexed bit (always 0 for the serialized form). Returns: 1. */
int JIXCdrTypeCode_is_indexed(const JIXCdrTypeCode *tc, int *indexed);
/* Returns: the address of member record i (record form), NULL for the
 * serialized form or a record without members. Requires: i < count. */
const JIXCdrTypeCodeMember *JIXCdrTypeCode_get_member(const JIXCdrTypeCode *tc,
                                                      uint32_t i);
/* Returns: true for null and the primitive kinds (not enum); a kind word
 * with bits set outside 8-15 above the kind, or NULL, is not primitive. */
bool JIXCdrTypeCode_isTypePrimitive(const JIXCdrTypeCode *tc);
/* Returns: 6 + body length for the serialized form, -1 for a record. */
int32_t JIXCdrTypeCode_get_stream_length(const JIXCdrTypeCode *tc);
/* Decides whether tc (after aliases) has a key member, its base chain
 * included. Returns: 1 with *keyed set, 0 when an accessor fails. */
int JIXCdrTypeCode_is_keyed(const JIXCdrTypeCode *tc, bool *keyed);

/* ------------------------------------------------------------------------
 * Member-level accessors (member i of a struct, union, enum, value or sparse
 * type code). i must be below the member count: the serialized form fails
 * otherwise, the record form does not check. */

/* Returns: member i's name (in the buffer for the serialized form). */
const char *JIXCdrTypeCode_get_member_nameFunc(const JIXCdrTypeCode *tc,
                                               uint32_t i);
/* Returns: member i's type (a sparse member's representation 0); NULL for
 * enum members. */
const JIXCdrTypeCode *JIXCdrTypeCode_get_member_typeFunc(
    const JIXCdrTypeCode *tc, uint32_t i);
/* Reads the member flags: 0 for union members; a serialized struct or value
 * member's key octet 0 reads as 2 (required). */
int JIXCdrTypeCode_get_member_flags(const JIXCdrTypeCode *tc, uint32_t i,
                                    uint8_t *flags);
/* Reads whether member i is a key (bit 0 of its flags). */
int JIXCdrTypeCode_is_member_key(const JIXCdrTypeCode *tc, uint32_t i,
                                 bool *key);
/* Reads whether member i is required (a key or bit 1 of its flags). */
int JIXCdrTypeCode_is_member_required(const JIXCdrTypeCode *tc, uint32_t i,
                                      bool *required);
/* Reads member i's pointer flag (representation 0). */
int JIXCdrTypeCode_is_member_pointer(const JIXCdrTypeCode *tc, uint32_t i,
                                     bool *pointer);
/* Reads member i's bitfield bits (-1 when the form does not carry them). */
int JIXCdrTypeCode_get_member_bitfield_bits(const JIXCdrTypeCode *tc,
                                            uint32_t i, int16_t *bits);
/* Reads whether member i is a bitfield (bits >= 0). */
int JIXCdrTypeCode_is_member_bitfield(const JIXCdrTypeCode *tc, uint32_t i,
                                      bool *bitfield);
/* Reads the visibility (1 for struct members). */
int JIXCdrTypeCode_get_member_visibility(const JIXCdrTypeCode *tc, uint32_t i,
                                         int16_t *visibility);
/* Reads enum member i's value (0 for other kinds' serialized members). */
int JIXCdrTypeCode_get_member_ordinal(const JIXCdrTypeCode *tc, uint32_t i,
                                      int32_t *ordinal);
/* Reads union member i's label count (0 for other kinds). */
int JIXCdrTypeCode_get_member_label_count(const JIXCdrTypeCode *tc,
                                          uint32_t i, uint32_t *count);
/* Reads label j of union member i (serialized: fails for j >= count). */
int JIXCdrTypeCode_get_member_label(const JIXCdrTypeCode *tc, uint32_t i,
                                    uint32_t j, int32_t *label);

/* ------------------------------------------------------------------------
 * Representation-level accessors (representation r of member i). */

/* Reads the representation count (serialized: 1 except for sparse). */
int JIXCdrTypeCode_get_representation_count(const JIXCdrTypeCode *tc,
                                            uint32_t i, uint16_t *count);
/* Reads the member id: serialized sparse the written 16-bit id, union i + 1,
 * struct and value i plus the member counts of the base chain. */
int JIXCdrTypeCode_get_representation_id(const JIXCdrTypeCode *tc, uint32_t i,
                                         uint16_t r, uint32_t *id);
/* Returns: representation r's type; for kinds other than sparse in the
 * serialized form, the member type when r is 0, else NULL. */
const JIXCdrTypeCode *JIXCdrTypeCode_get_representation_type(
    const JIXCdrTypeCode *tc, uint32_t i, uint16_t r);
/* Reads representation r's pointer flag. */
int JIXCdrTypeCode_is_representation_pointer(const JIXCdrTypeCode *tc,
                                             uint32_t i, uint16_t r,
                                             bool *pointer);
/* Reads representation r's bitfield bits. */
int JIXCdrTypeCode_get_representation_bitfield_bits(const JIXCdrTypeCode *tc,
                                                    uint32_t i, uint16_t r,
                                                    int16_t *bits);
/* Reads whether representation r is a bitfield (bits >= 0). */
int JIXCdrTypeCode_is_representation_bitfield(const JIXCdrTypeCode *tc,
                                              uint32_t i, uint16_t r,
                                              bool *bitfield);

/* ------------------------------------------------------------------------
 * Member-record accessors (record form only; each returns 1 unless said). */

/* Returns: the member's name. */
const char *JIXCdrTypeCodeMember_get_name(const JIXCdrTypeCodeMember *member);
/* Returns: the member's inline type. */
const JIXCdrTypeCode *JIXCdrTypeCodeMember_get_type(
    const JIXCdrTypeCodeMember *member);
/* Reads the label count. */
int JIXCdrTypeCodeMember_get_label_count(const JIXCdrTypeCodeMember *member,
                                         uint32_t *count);
/* Reads label j: the inline label whatever j when the count is 1; else
 * labels[j]. Returns: 0 when the labels array is NULL. */
int JIXCdrTypeCodeMember_get_label(const JIXCdrTypeCodeMember *member,
                                   int32_t *label, uint32_t j);
/* Read the ordinal, the inline pointer flag, the inline bitfield bits,
 * whether they make a bitfield (>= 0), the visibility and the flags. */
int JIXCdrTypeCodeMember_get_ordinal(const JIXCdrTypeCodeMember *member,
                                     int32_t *ordinal);
int JIXCdrTypeCodeMember_is_pointer(const JIXCdrTypeCodeMember *member,
                                    bool *pointer);
int JIXCdrTypeCodeMember_get_bitfield_bits(const JIXCdrTypeCodeMember *member,
                                           int16_t *bits);
int JIXCdrTypeCodeMember_is_bitfield(const JIXCdrTypeCodeMember *member,
                                     bool *bitfield);
int JIXCdrTypeCodeMember_get_visibility(const JIXCdrTypeCodeMember *member,
                                        int16_t *visibility);
int JIXCdrTypeCodeMember_get_flags(const JIXCdrTypeCodeMember *member,
                                   uint8_t *flags);
/* Read the member-flag predicates (key; key or required) of the flags. */
int JIXCdrTypeCodeMember_is_key(const JIXCdrTypeCodeMember *member, bool *key);
int JIXCdrTypeCodeMember_is_required(const JIXCdrTypeCodeMember *member,
                                     bool *required);
/* Reads the id of representation r. Returns: 0 for r > 0 without a
 * representations array. */
int JIXCdrTypeCodeMember_get_id(const JIXCdrTypeCodeMember *member,
                                uint16_t r, uint32_t *id);

/* ------------------------------------------------------------------------
 * Navigation of the serialized form (internal to the type-code files and
 * their tests). Alignment counts from the type code's first octet. */

/* Sets stream over the serialized type code tc in its own byte order.
 * Returns: its size, 6 + body length. */
int32_t JIXCdrTypeCode_CDR_initialize_streamI(const JIXCdrTypeCode *tc,
                                              JIXCdrStream *stream);
/* Skips one nested type code at the position. Returns: 0 past the end. */
int JIXCdrTypeCode_CDR_skip_typecodeI(JIXCdrStream *stream);
/* Reads a CDR string in place. Returns: its characters, or NULL. */
const char *JIXCdrTypeCode_CDR_deserialize_stringI(JIXCdrStream *stream);
/* Moves from the kind word of an aggregate to member element i's name.
 * Returns: 0 when a read fails or i is not below the member count. */
int JIXCdrTypeCode_CDR_goto_memberI(JIXCdrStream *stream, uint32_t i);
/* Moves from the kind word of a sparse type code to the id of
 * representation r of member i. Returns: 0 when a read fails. */
int JIXCdrTypeCode_CDR_goto_representationI(JIXCdrStream *stream, uint32_t i,
                                            uint16_t r);

/* ------------------------------------------------------------------------
 * Member walks over the serialized form */

/* Opens a member walk on this thread until the matching end; walks nest (an
 * inner begin/end pair changes nothing). While a walk is open, reaching
 * member i of a serialized type code resumes from the member last reached
 * in the same type code when that one is not past i, so a loop over all
 * members (equality, IDL printing, conversions) costs linear time in the
 * type code's size instead of quadratic. Without a walk every accessor
 * starts from the first member.
 * Requires: every type code read while the walk is open stays alive and
 * unchanged until its end (the positions kept are offsets into it). */
void JIXCdrTypeCode_beginMemberWalk();
/* Closes the walk opened by the matching JIXCdrTypeCode_beginMemberWalk. */
void JIXCdrTypeCode_endMemberWalk();

/* Keeps a member walk open for the life of the object. */
class JIXCdrTypeCodeMemberWalk {
public:
    JIXCdrTypeCodeMemberWalk() { JIXCdrTypeCode_beginMemberWalk(); }
    ~JIXCdrTypeCodeMemberWalk() { JIXCdrTypeCode_endMemberWalk(); }
    JIXCdrTypeCodeMemberWalk(const JIXCdrTypeCodeMemberWalk &) = delete;
    JIXCdrTypeCodeMemberWalk &operator=(const JIXCdrTypeCodeMemberWalk &) =
        delete;
};

/* Checks that the serialized type code at tc, with at most length octets
 * available, is well formed: every kind word has bit 31 set, a kind below
 * 128 and no bit other than these and the extensibility bits; every nested type code, name, member element, label array and
 * representation lies inside its parent; every name ends with its NUL where
 * its count says; nesting is at most JIX_CDR_TYPECODE_MAX_DEPTH deep; a
 * union's default index is -1 or below its member count. Nothing is logged.
 * Returns: 1 when well formed; 0 with *reason (when not NULL) set to a
 * static text naming the first fault. */
int JIXCdrTypeCode_validate(const JIXCdrTypeCode *tc, int32_t length,
                            const char **reason);

/* ------------------------------------------------------------------------
 * Writing (TypeCodeSerialize.cpp) */

/* Writes tc (either form) at the stream's position: a record as the
 * serialized form in the stream's byte order, a serialized type code as its
 * stored octets unchanged. The signature follows the type plug-in's
 * serialize operation: endpointData, serializeEncapsulation,
 * encapsulationId and serializeSample are only passed on.
 * Returns: 1, or 0 when the stream has no room, when the type code,
 * counted from the position before the kind word's padding, exceeds
 * *maxSize, when maxSize is NULL, when a body, member element or
 * representation would exceed 65,535 octets, or when a nested write fails.
 * What was written stays; the caller restores the position. */
int JIXCdrTypeCode_serialize(void *endpointData, const JIXCdrTypeCode *tc,
                             JIXCdrStream *stream, int serializeEncapsulation,
                             uint16_t encapsulationId, int serializeSample,
                             uint32_t *maxSize);
/* Writes member element i of a record, without its element length. */
int JIXCdrTypeCode_serializeTypeCodeElement(
    void *endpointData, const JIXCdrTypeCode *tc, JIXCdrStream *stream,
    uint32_t i, int serializeEncapsulation, uint16_t encapsulationId,
    int serializeSample, uint32_t *maxSize);
/* Writes representation r of member i of a record, without its length. */
int JIXCdrTypeCode_serializeTypeCodeRepresentation(
    void *endpointData, const JIXCdrTypeCode *tc, JIXCdrStream *stream,
    uint32_t i, uint32_t r, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, uint32_t *maxSize);
/* Returns: the body length the serializer writes for record tc when the
 * body starts at offset. */
uint32_t JIXCdrTypeCode_get_serialized_size(uint32_t offset,
                                            const JIXCdrTypeCode *tc);
/* Returns: the element length of member i of record tc at offset. */
uint32_t JIXCdrTypeCode_getSizeTypeCodeElement(uint32_t offset,
                                               const JIXCdrTypeCode *tc,
                                               uint32_t i);
/* Returns: the length of representation r of member i at offset. */
uint32_t JIXCdrTypeCode_getSizeTypeCodeRepresentation(uint32_t offset,
                                                      const JIXCdrTypeCode *tc,
                                                      uint32_t i, uint32_t r);

/* ------------------------------------------------------------------------
 * Stored type codes */

/* Marks buffer (capacity >= 6 octets) as an empty stored type code of that
 * capacity: kind word 0x80000000 and body length capacity - 6, host order.
 * Returns: 1, or 0 (nothing written) when capacity < 6. */
int JIXCdrTypeCode_initialize_stream(void *buffer, uint16_t capacity);
/* Allocates capacity octets (heap array) marked as an empty stored type
 * code. Returns: the buffer, or NULL when the heap refuses or capacity < 6.
 * Ownership: the caller's; free with JIXOsapiHeap_freeArray. */
JIXCdrTypeCode *JIXCdrTypeCode_create_stream(uint16_t capacity);
/* Copies the stored type code source over destination, header included.
 * Returns: 0 (logged) when source's size exceeds destination's, or either
 * is not in serialized form. */
int JIXCdrTypeCode_copy_stream(JIXCdrTypeCode *destination,
                               const JIXCdrTypeCode *source);
/* Takes the serialized type code at the stream's (4-aligned) position into
 * a buffer of pool and validates it. The stream's swapBytes is restored; its
 * position is left just after the body length.
 * Returns: 1 with *out set, or 0 (logged, except for a header cut short)
 * without a pool, when the type code is not entirely inside the stream, when
 * the pool's buffers are too small or exhausted, or when the type code is
 * malformed ("invalid type code: <reason>").
 * Ownership: *out is a pool buffer the caller returns to pool. */
int JIXCdrTypeCode_deserialize(void *endpointData, JIXCdrTypeCode **out,
                               JIXCdrStream *stream, REDAFastBufferPool *pool);

/* ------------------------------------------------------------------------
 * Decisions and comparisons */

/* Decides whether tc can be sent in serialized form without losing meaning
 * (no mutable aggregates, no optional members, no gaps in member ids).
 * Returns: 1 with *serializable set, 0 when an accessor fails. */
int JIXCdrTypeCode_is_serializable(const JIXCdrTypeCode *tc,
                                   int *serializable);
/* Compares two type codes (either form) structurally.
 * Returns: 1 with *equal the answer; 0 with *equal false when an accessor
 * fails or a needed pointer is NULL. */
int JIXCdrTypeCode_equal(const JIXCdrTypeCode *a, const JIXCdrTypeCode *b,
                         bool *equal);
/* The same for representation r of member i of both. */
int JIXCdrTypeCode_equal_representation(const JIXCdrTypeCode *a,
                                        const JIXCdrTypeCode *b, uint32_t i,
                                        uint16_t r, bool *equal);
/* Decides whether a value type with a base type is reachable from tc.
 * Returns: 1 with *uses set; 0 (logged) when a kind, member count or member
 * type cannot be read. */
int JIXCdrTypeCodeUtils_type_uses_inheritance(const JIXCdrTypeCode *tc,
                                              int *uses);

/* ------------------------------------------------------------------------
 * Printing (TypeCodePrint.cpp), through JIXLog_debug */

/* Prints tc as IDL at indent levels of three spaces.
 * Returns: 1, or 0 when an accessor fails (text printed so far stays). */
int JIXCdrTypeCode_print_IDL(const JIXCdrTypeCode *tc, int indent);
/* Prints the type reference that stands before a member name.
 * Returns: 0 for NULL or an unreadable type code. */
int JIXCdrTypeCode_printType_IDLI(const JIXCdrTypeCode *tc);

/* ------------------------------------------------------------------------
 * Default samples and union discriminators (TypeCodeDefault.cpp) */

/* With size not NULL adds the default sample's size to *size (stream may be
 * NULL; parameterized counts the parameter headers and list ends of
 * mutable types); with size NULL writes the default sample at the stream's
 * position (parameterized must then be false).
 * Returns: 1, or 0 for NULL, null, sparse or unknown kinds, a failed
 * accessor, a stream without room, an array of more than
 * JIX_CDR_TYPECODE_MAX_ARRAY_ELEMENTS elements or a size above 2^31 - 1. */
int JIXCdrTypeCode_initSerializedSample(const JIXCdrTypeCode *tc,
                                        bool parameterized, uint32_t *size,
                                        JIXCdrStream *stream);
/* The same for primitive kinds, enum, string and wide string only. */
int JIXCdrTypeCode_initPrimitiveSampleToDefault(const JIXCdrTypeCode *tc,
                                                uint32_t *size,
                                                JIXCdrStream *stream);
/* Writes value (its low-order octets) as a discriminator of the kind, or
 * adds its size when size is not NULL. Returns: 0 for kinds that cannot
 * discriminate or a stream without room. */
int JIXCdrTypeCode_initDiscriminator(uint32_t discriminatorKind,
                                     uint32_t *size, JIXCdrStream *stream,
                                     int64_t value);
/* Chooses a union's default discriminator: with a default member, the first
 * value in the discriminator type's range (or the first enumerator) that no
 * label uses; otherwise, or when no such value exists, the smallest label.
 * Returns: 1 with the discriminator, and the member type and id where the
 * pointers are not NULL; 0 when an accessor or memory fails or no member has
 * a label. */
int JIXCdrTypeCode_selectDefaultDiscriminator(const JIXCdrTypeCode *tc,
                                              const JIXCdrTypeCode **memberType,
                                              int32_t *discriminator,
                                              int32_t *memberId);

#endif

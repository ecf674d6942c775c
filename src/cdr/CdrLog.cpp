/* JIXCdrLog masks and the CDR module's message records. */
#include "cdr/CdrLog.h"

// Defines the CDR module's log masks and its constant message records, each pairing a numeric code
// with a printf-style format. The letters that end a record's name give its arguments in order, s
// for a string and d for an int, so name, format and call sites must change together. The header's
// extern declarations must be seen first: without them these namespace-scope constants would have
// internal linkage and other files could not link to them.
JIX_LOG_DEFINE_MODULE(JIXCdrLog, 0xFFFF)

const JIXLogMessageRecord JIX_CDR_LOG_SERIALIZE_FAILURE_s = {
    0x2070000, "serialization error: %s\n"};
const JIXLogMessageRecord JIX_CDR_LOG_DESERIALIZE_FAILURE_s = {
    0x2070001, "deserialization error: %s\n"};
const JIXLogMessageRecord JIX_CDR_LOG_SKIP_FAILURE_s = {
    0x2070002, "skip error: %s\n"};
const JIXLogMessageRecord JIX_CDR_LOG_INVALID_ENCAPSULATION_ID_d = {
    0x2070003, "invalid encapsulation id %d\n"};
// The actual length comes first, then the limit: 12 and 10 print "sequence length (12) exceeds
// maximum (10)".
const JIXLogMessageRecord JIX_CDR_LOG_EXCEED_SEQ_MAX_LENGTH_dd = {
    0x2070004, "sequence length (%d) exceeds maximum (%d)\n"};
const JIXLogMessageRecord JIX_CDR_LOG_SERIALIZE_INVALID_ENUMERATOR_ds = {
    0x2070005, "invalid enum value %d for enumerator %s\n"};
const JIXLogMessageRecord JIX_CDR_LOG_DESERIALIZE_INVALID_ENUMERATOR_ds = {
    0x2070006, "received invalid enumerator value %d for enumeration %s\n"};
const JIXLogMessageRecord JIX_CDR_LOG_UNASSIGNABLE_SAMPLE_OF_TYPE_s = {
    0x2070007, "unassignable sample of type %s\n"};
// Arguments are the sample's type, the two parts of the enumeration's name, the value received and
// the default put in its place. Swapping the last two would still compile but reverse the meaning.
const JIXLogMessageRecord
    JIX_CDR_LOG_XTYPES_DESERIALIZE_UNKNOWN_ENUM_ORDINAL_sssdd = {
        0x2070008,
        "Deserializing sample with type %s. Found unknown enumerator for "
        "type %s::%s with value %d, initializing the enumeration to its "
        "default value: %d.\n"};
// Shorter form for when only the sample's type is at hand; the _sss record also names the union in
// two parts.
const JIXLogMessageRecord
    JIX_CDR_LOG_XTYPES_DESERIALIZE_UNKNOWN_UNION_DISCRIMINATOR_s = {
        0x2070009,
        "Deserializing sample with type %s. Found unknown union "
        "discriminator, initializing to the default discriminator.\n"};
const JIXLogMessageRecord
    JIX_CDR_LOG_XTYPES_DESERIALIZE_UNKNOWN_UNION_DISCRIMINATOR_sss = {
        0x207000a,
        "Deserializing sample with type %s. Found unknown union "
        "discriminator for union with type %s::%s, initializing to the "
        "default discriminator.\n"};
const JIXLogMessageRecord JIX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s = {
    0x2070006, "types are not assignable: %s\n"};
const JIXLogMessageRecord JIX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_ss = {
    0x2070002, "types are not assignable: %s: %s\n"};
const JIXLogMessageRecord JIX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_sss = {
    0x2070003, "types are not assignable: %s: %s, %s\n"};
// The two strings precede the member ID, which prints as a signed decimal.
const JIXLogMessageRecord JIX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd = {
    0x2070003, "members are not assignable: %s: %s (ID=%d)\n"};
const JIXLogMessageRecord
    JIX_CDR_LOG_TYPE_OBJECT_COLLECTION_BOUNDS_NOT_ASSIGNABLE_dd = {
        0x2070007, "collection bounds are not assignable: %d, %d\n"};
// Unlike the member records, this one takes its number first: the shared label, then the two
// members.
const JIXLogMessageRecord
    JIX_CDR_LOG_TYPE_OBJECT_UNION_LABEL_NOT_ASSIGNABLE_dss = {
        0x2070006,
        "members selected by the same label (%d) have different IDs: %s, %s\n"};
const JIXLogMessageRecord JIX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_s = {
    0x207000b, "types are not equal: %s\n"};
const JIXLogMessageRecord JIX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_ss = {
    0x207000b, "types are not equal: %s, %s\n"};
const JIXLogMessageRecord JIX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_EQUAL_ssd = {
    0x207000a, "members are not equal: %s: %s (ID=%d)\n"};

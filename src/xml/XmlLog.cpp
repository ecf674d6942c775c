/* JIXXMLLog masks and the messages of the XML module. */
#include "xml/XmlLog.h"

// Defines the log masks of the XML module and the constant message records its callers pass by
// address to the logging macros. Each record pairs a numeric code with a printf-style format, and
// the suffix of its name spells the arguments the format takes, in order: d an int, s a string.
// The extern declarations in the header give these const records external linkage; without them
// each would be local to this translation unit.
JIX_LOG_DEFINE_MODULE(JIXXMLLog, 0xFFFF)

namespace {
/* code = 0x02000000 + (0x1B << 16) + (1 << 12) + index */
constexpr uint32_t code(uint32_t index) { return 0x021B1000u + index; }
}  // namespace

const JIXLogMessageRecord JIXXML_LOG_PARSER_NOT_SUPPORTED = {
    code(0), "There is no XML support for this architecture\n"};
// JIXXMLObject_initialize logs this also when the base reference of a root resolves to the root
// itself.
const JIXLogMessageRecord JIXXML_LOG_PARSER_BASE_NOT_FOUND_s = {
    code(1), "Base object '%s' not found\n"};
const JIXLogMessageRecord JIXXML_LOG_PARSER_PARSE_FAILURE_s = {
    code(2), "Parse error: %s\n"};
const JIXLogMessageRecord JIXXML_LOG_PARSER_PARSE_FAILURE_ds = {
    code(3), "Parse error at line %d: %s\n"};
const JIXLogMessageRecord JIXXML_LOG_PARSER_PARSE_FILE_FAILURE_s = {
    code(4), "Parse error in file '%s'\n"};
const JIXLogMessageRecord JIXXML_LOG_PARSER_TAG_CREATION_FAILURE_ds = {
    code(5), "Parse error at line %d: Error processing tag '%s'\n"};
// Same text as the general line-numbered parse error, so only the code tells them apart:
// 0x021B1006 here, 0x021B1003 there.
const JIXLogMessageRecord JIXXML_LOG_DTD_PARSER_PARSE_FAILURE_ds = {
    code(6), "Parse error at line %d: %s\n"};
const JIXLogMessageRecord JIXXML_LOG_PARSER_UNEXPECTED_TAG_FAILURE_ds = {
    code(7), "Parse error at line %d: Unexpected tag '%s'\n"};
const JIXLogMessageRecord JIXXML_LOG_PARSER_TAG_NOT_SUPPORTED_ds = {
    code(8), "Parse error at line %d: tag '%s' not supported\n"};
const JIXLogMessageRecord JIXXML_LOG_PARSER_UNEXPECTED_ATTRIBUTE_FAILURE_ds = {
    code(9), "Parse error at line %d: Unexpected attribute '%s'\n"};
const JIXLogMessageRecord JIXXML_LOG_PARSER_UNEXPECTED_TEXT_FAILURE_ds = {
    code(10), "Parse error at line %d: The element %s cannot contain text\n"};
const JIXLogMessageRecord JIXXML_LOG_PARSER_REQUIRED_ATTRIBUTE_FAILURE_ds = {
    code(11), "Parse error at line %d: Attribute '%s' is required\n"};
const JIXLogMessageRecord JIXXML_LOG_PARSER_INTERNAL_FAILURE_s = {
    code(12), "Internal error: %s\n"};
const JIXLogMessageRecord JIXXML_LOG_PARSER_INTERNAL_FAILURE_ds = {
    code(13), "Internal error while parsing line %d: %s\n"};
const JIXLogMessageRecord JIXXML_LOG_PARSER_ILLEGAL_VALUE_ds = {
    code(14),
    "Parse error at line %d: The value associated to the tag '%s' is not "
    "valid\n"};
// Takes the line of the repeated tag, the tag, then the line of the earlier definition.
const JIXLogMessageRecord JIXXML_LOG_PARSER_DUPLICATE_TAG_PARSE_FAILURE_dsd = {
    code(15), "Parse error at line %d: tag '%s' already defined on line %d\n"};
// Index 16 carries into the next hex digit: 0x021B1010, after 0x021B100F.
const JIXLogMessageRecord JIXXML_LOG_PARSER_ENV_VAR_NOT_DEFINED_s = {
    code(16), "Undefined environment variable %s\n"};

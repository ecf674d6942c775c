/* Log masks and message records of the discovery layer. */
#include "discovery/DiscLog.h"

JIX_LOG_DEFINE_MODULE(DISCLog, 0xFFFF)

const JIXLogMessageRecord DISC_LOG_UNMATCHED_MAX_LENGTH_d = {
    0x20c0000, "unmatched max length in sequence: %d\n"};
const JIXLogMessageRecord DISC_LOG_OUT_OF_BUFFERS = {0x20c0001, "out of buffers\n"};
const JIXLogMessageRecord DISC_LOG_TOO_MANY_LOCATORS_dsd = {
    0x20c0002,
    "Found %d %s locators. This number exceeds the maximum number of locators "
    "per list allowed in this version of the library (%d). This is usually "
    "caused because the remote participant has sent too many locators. In "
    "some cases, this may prevent communication with the remote participant. "
    "Please consider reviewing the network interfaces configured in the "
    "remote participant. Also, you can prevent this warning by changing the "
    "value of 'dds.domain_participant.max_announced_locator_list_size' "
    "property in the remote participant.\n"};
const JIXLogMessageRecord DISC_LOG_BUILTIN_TRANSPORT_INFO_LIST_NOT_RECEIVED = {
    0x20c0003,
    "Will not receive the entire transport_info list. Check that the domain "
    "participant's resource limit, transport_info_list_max_length, is large "
    "enough\n"};
const JIXLogMessageRecord DISC_LOG_BUILTIN_LOCATOR_LIST_MAX_SIZE_xxxsd = {
    0x20c0004,
    "Remote participant (host=0x%08X, app=0x%08X, instance=0x%08X) sent a "
    "number of %s locators that exceeds the maximum number of locators per "
    "list allowed in this version of the library (%d). This is usually caused "
    "because the remote participant has sent too many locators. In some "
    "cases, this may prevent communication with the remote participant. "
    "Please consider reviewing the network interfaces configured in the "
    "remote participant. Also, you can prevent this warning by changing the "
    "value of 'dds.domain_participant.max_announced_locator_list_size' "
    "property in the remote participant.\n"};
const JIXLogMessageRecord DISC_LOG_BUILTIN_TRANSPORT_INFO_LIST_NOT_RECEIVED_SIZE_ZERO = {
    0x20c0005,
    "Did not receive the transport_info list because domain participant's "
    "resource limit: transport_info_list_max_length = 0\n"};
const JIXLogMessageRecord DISC_LOG_BUILTIN_TYPE_OBJECT_NOT_SENT_s = {
    0x20c0006,
    "Problems sending the type object information associated with the topic %s. "
    "Check type_object_max_serialized_length parameter in "
    "<domainQos>.resource_limits\n"};
const JIXLogMessageRecord DISC_LOG_BUILTIN_TYPE_OBJECT_NOT_SENT_SIZE_ZERO_s = {
    0x20c0007,
    "Not sending the type object information associated with the topic %s, "
    "since type_object_max_serialized_length parameter in "
    "<domainQos>.resource_limits is set to 0\n"};
const JIXLogMessageRecord DISC_LOG_BUILTIN_TYPE_CODE_NOT_SENT_s = {
    0x20c0008,
    "Problems sending the type code information associated with the topic %s. "
    "Check type_code_max_serialized_length parameter in "
    "<domainQos>.resource_limits\n"};
const JIXLogMessageRecord DISC_LOG_BUILTIN_TYPE_CODE_NOT_SENT_SIZE_ZERO_s = {
    0x20c0009,
    "Not sending the type code information associated with the topic %s, "
    "since type_code_max_serialized_length parameter in "
    "<domainQos>.resource_limits is set to 0\n"};
const JIXLogMessageRecord DISC_LOG_BUILTIN_TYPE_OBJECT_NOT_RECEIVED = {
    0x20c000a,
    "Problems receiving type object information. Check "
    "type_object_max_deserialized_length parameter in <domainQos>.resource_limits\n"};
const JIXLogMessageRecord DISC_LOG_BUILTIN_TYPE_CODE_NOT_RECEIVED = {
    0x20c000b,
    "Problems receiving type code information. Check "
    "type_code_max_serialized_length parameter in <domainQos>.resource_limits\n"};

const JIXLogMessageRecord DISC_LOG_PLUGGABLE_MALLOC_FAILURE_d = {
    0x20c1000, "no space on heap for structure of size %d bytes\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_DISABLED = {
    0x20c1001, "Plugin manager already disabled, call has no effect\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_EXCEED_MAX_COUNT_sd = {
    0x20c1002, "%s exceeded maximum count %d\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_BAD_PARAMETER_s = {0x20c1003, "bad parameter %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_SET_FAILURE_s = {0x20c1004, "!set %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ANNOUNCING_ss = {0x20c1005, "announcing %s: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ENDPOINT_DISCOVERY_NOT_ENABLED_ss = {
    0x20c1006, "endpoint discovery is not enabled for participant: %s (%s)\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ACCEPTED_s = {
    0x20c1007, "plugin accepted new remote participant: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_REJECTED_s = {
    0x20c1008, "plugin rejected new remote participant: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_NO_EDP_ACCEPTED_s = {
    0x20c1009, "no EDPs accepted new remote participant: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_REDUNDANCY_dds = {
    0x20c100a,
    "only %d EDP(s) accepted new remote participant (desired redundancy %d): %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ENTITY_REMOVED_s = {
    0x20c100b, "remote entity removed from database: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_NO_PDP_ASSERTER = {
    0x20c100c, "!could not find PDP asserter for remote participant\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_NOT_ASSERTED_s = {
    0x20c100d, "remote participant not previously asserted by plugin: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_IGNORED_s = {
    0x20c100e, "remote entity ignored by user: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ALREADY_ENABLED_s = {
    0x20c100f, "endpoint discovery already enabled for participant: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ACTIVATE_FAILURE_s = {
    0x20c1010, "!activate %s plugin listeners\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_UNREGISTER_FAILURE_s = {
    0x20c1011, "!unregister remote endpoints of remote participant: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ENDPOINTS_REMOVED_s = {
    0x20c1012, "removed all remote endpoints of remote participant: %s\n"};

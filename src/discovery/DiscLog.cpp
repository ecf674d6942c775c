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
const JIXLogMessageRecord DISC_LOG_TRANSPORT_INFO_TRUNCATED = {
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

/* Log masks and message records of the presentation layer. */
#include "presentation/PresentationLog.h"

JIX_LOG_DEFINE_MODULE(PRESLog, 0xFFFF)

void PRESLog_logFrameLine(int level, int submodule, const char *context,
                          const JIXLogMessageRecord *message, const char *tableName)
{
    PRESLog_logContext(level, submodule, context, message, tableName);
}

const JIXLogMessageRecord PRES_LOG_ODBC_ERROR_s = {0x2178000, "ODBC error: %s\n"};
const JIXLogMessageRecord PRES_LOG_ODBC_OUT_OF_HEAP_STRUCT_d = {
    0x2178001, "no space on heap for structure of size %d bytes\n"};

const JIXLogMessageRecord PRES_LOG_GET_BUFFER_FAILURE_s = {0x2170000, "!get buffer for %s\n"};
const JIXLogMessageRecord PRES_LOG_RETURN_BUFFER_FAILURE_s = {0x2170001,
                                                             "!return buffer for %s\n"};
const JIXLogMessageRecord PRES_LOG_COPY_SEQUENCE_FAILURE_s = {0x2170002,
                                                             "!copy sequence for %s\n"};
const JIXLogMessageRecord PRES_LOG_EQUAL_PROPERTY_FAILURE_s = {0x2170003,
                                                              "!equal property: %s\n"};
const JIXLogMessageRecord PRES_LOG_MODIFY_IMMUTABLE_PROPERTY_s = {
    0x2170004, "!modify immutable property of %s\n"};
const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SERVICE_EXISTS_d = {
    0x2174000, "service with ID %d already exists\n"};
const JIXLogMessageRecord PRES_LOG_PARTICIPANT_NO_SERVICE_d = {0x2174001,
                                                              "no service with ID %d\n"};
const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SERVICE_HAS_GROUP = {0x2174002,
                                                                   "service has group\n"};
const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SERVICE_RATE_ERROR = {
    0x2174003, "service update rate error\n"};
const JIXLogMessageRecord PRES_LOG_WORKER_EA_FAILURE_s = {0x2174004, "worker %s !EA\n"};
const JIXLogMessageRecord PRES_LOG_NAME_NOT_UNIQUE_s = {0x2174005, "name '%s' is not unique\n"};
const JIXLogMessageRecord PRES_LOG_ALREADY_EXISTS_ss = {0x2174006, "%s %s already exists\n"};
const JIXLogMessageRecord PRES_LOG_FILTER_TYPE_NOT_REGISTERED_s = {
    0x2174007, "content filter type %s is not registered\n"};
const JIXLogMessageRecord PRES_LOG_FILTER_TYPE_IN_USE_d = {
    0x2174008, "content filter type has %d users\n"};
const JIXLogMessageRecord PRES_LOG_NAME_TOO_LONG_d = {0x2174009,
                                                     "name of %d characters is too long\n"};
const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxs = {
    0x217400A, "[Local Participant: %x %x %x] !security function %s\n"};
const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SECURITY_INFO_xxxxxxs = {
    0x2174800, "[Local Participant: %x %x %x] [Remote Participant: %x %x %x] security: %s\n"};
const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxxxxs = {
    0x2174801,
    "[Local Participant: %x %x %x] [Remote Participant: %x %x %x] !security function %s\n"};
const JIXLogMessageRecord PRES_LOG_PARTICIPANT_HAS_TOPICS_d = {0x2174802,
                                                              "has %d topics on participant\n"};
const JIXLogMessageRecord PRES_LOG_PARTICIPANT_HAS_FLOW_CONTROLLERS_d = {
    0x2174803, "has %d flow controllers on participant\n"};
const JIXLogMessageRecord PRES_LOG_PARTICIPANT_HAS_SERVICES_d = {
    0x2174804, "has %d services on participant\n"};
/* The security of local endpoints (PsServiceLocalEndpointCrypto.h). */
const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxxs = {
    0x2174807, "[Local Participant: %x %x %x | Local Endpoint: %x] !security function %s\n"};
const JIXLogMessageRecord PRES_LOG_PARTICIPANT_INVALID_FLOWCONTROLLER = {
    0x2174808, "invalid flow controller\n"};
/* The security of matched endpoints (PsServiceSecurityForward.h). */
const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxxxxxxs = {
    0x2174805, "[Local Participant: %x %x %x | Local Endpoint: %x] [Remote Participant: %x %x "
               "%x | Remote Endpoint: %x] !security function %s\n"};
const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SECURITY_INFO_xxxxxxxxs = {
    0x2174806, "[Local Participant: %x %x %x | Local Endpoint: %x] [Remote Participant: %x %x "
               "%x | Remote Endpoint: %x] security: %s\n"};

/* DDS_ReturnCode_t: the result of the C interface's operations, and its
 * values. Kept apart from the interface's other types so that a part
 * needing only the results does not bring the value records in.
 * Layer: dds_c. Threads: constants only. */
#ifndef DDS_C_INFRASTRUCTURE_DDSRETURNCODE_H
#define DDS_C_INFRASTRUCTURE_DDSRETURNCODE_H

#include <cstdint>

typedef int32_t DDS_ReturnCode_t;
constexpr DDS_ReturnCode_t DDS_RETCODE_OK = 0;
constexpr DDS_ReturnCode_t DDS_RETCODE_ERROR = 1;
constexpr DDS_ReturnCode_t DDS_RETCODE_BAD_PARAMETER = 3;
constexpr DDS_ReturnCode_t DDS_RETCODE_OUT_OF_RESOURCES = 5;
constexpr DDS_ReturnCode_t DDS_RETCODE_TIMEOUT = 10;

#endif

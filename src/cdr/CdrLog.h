/* JIXCdrLog: log masks of the CDR encoding. Layer: cdr.
 * Threads: masks are plain globals (see platform/Log.h). */
#ifndef CDR_CDRLOG_H
#define CDR_CDRLOG_H

#include "platform/Log.h"

JIX_LOG_DECLARE_MODULE(JIXCdrLog);

constexpr int JIX_CDR_SUBMODULE_MASK_STREAM = 0x1; /* stream */
constexpr int JIX_CDR_SUBMODULE_MASK_TYPECODE = 0x2; /* type codes */
constexpr int JIX_CDR_SUBMODULE_MASK_TYPEOBJECT = 0x4; /* TypeObject records and sequences */

/* Logs at LEVEL under SUBMODULE with the calling function as context. */
#define JIXCdrLog_log(LEVEL, SUBMODULE, ...) \
    JIXLog_logModule(JIXCdrLog, (LEVEL), (SUBMODULE), __VA_ARGS__)
#define JIXCdrLog_exception(SUBMODULE, ...) \
    JIXCdrLog_log(JIX_LOG_BIT_EXCEPTION, (SUBMODULE), __VA_ARGS__)
#define JIXCdrLog_warn(SUBMODULE, ...) \
    JIXCdrLog_log(JIX_LOG_BIT_WARN, (SUBMODULE), __VA_ARGS__)
#define JIXCdrLog_local(SUBMODULE, ...) \
    JIXCdrLog_log(JIX_LOG_BIT_LOCAL, (SUBMODULE), __VA_ARGS__)

/* The same with an explicit context, for operations that report under a name
 * other than the C++ function's. */
#define JIXCdrLog_logContext(LEVEL, SUBMODULE, CONTEXT, ...)                 \
    JIXLog_logWithContext(JIXCdrLog_g_instrumentationMask,                   \
                          JIXCdrLog_g_submoduleMask, (LEVEL), (SUBMODULE),   \
                          (CONTEXT), __VA_ARGS__)

/* Messages of the CDR module (module code 0x2070000). */
extern const JIXLogMessageRecord JIX_CDR_LOG_SERIALIZE_FAILURE_s;
extern const JIXLogMessageRecord JIX_CDR_LOG_DESERIALIZE_FAILURE_s;
extern const JIXLogMessageRecord JIX_CDR_LOG_SKIP_FAILURE_s;
extern const JIXLogMessageRecord JIX_CDR_LOG_INVALID_ENCAPSULATION_ID_d;
extern const JIXLogMessageRecord JIX_CDR_LOG_EXCEED_SEQ_MAX_LENGTH_dd;
extern const JIXLogMessageRecord JIX_CDR_LOG_SERIALIZE_INVALID_ENUMERATOR_ds;
extern const JIXLogMessageRecord JIX_CDR_LOG_DESERIALIZE_INVALID_ENUMERATOR_ds;
extern const JIXLogMessageRecord JIX_CDR_LOG_UNASSIGNABLE_SAMPLE_OF_TYPE_s;
extern const JIXLogMessageRecord
    JIX_CDR_LOG_XTYPES_DESERIALIZE_UNKNOWN_ENUM_ORDINAL_sssdd;
extern const JIXLogMessageRecord
    JIX_CDR_LOG_XTYPES_DESERIALIZE_UNKNOWN_UNION_DISCRIMINATOR_s;
extern const JIXLogMessageRecord
    JIX_CDR_LOG_XTYPES_DESERIALIZE_UNKNOWN_UNION_DISCRIMINATOR_sss;
/* Reasons of the TypeObject equality and assignability tests. */
extern const JIXLogMessageRecord JIX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s;
extern const JIXLogMessageRecord JIX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_ss;
extern const JIXLogMessageRecord JIX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_sss;
extern const JIXLogMessageRecord JIX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd;
extern const JIXLogMessageRecord
    JIX_CDR_LOG_TYPE_OBJECT_COLLECTION_BOUNDS_NOT_ASSIGNABLE_dd;
extern const JIXLogMessageRecord
    JIX_CDR_LOG_TYPE_OBJECT_UNION_LABEL_NOT_ASSIGNABLE_dss;
extern const JIXLogMessageRecord JIX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_s;
extern const JIXLogMessageRecord JIX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_ss;
extern const JIXLogMessageRecord JIX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_EQUAL_ssd;

#endif

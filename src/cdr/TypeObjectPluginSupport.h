/* JIXCdrTypeObjectPluginSupport: the support operations every TypeObject
 * record offers as a data type: create a record on the heap, destroy it,
 * copy one into another, and print it as an indented, labelled tree through
 * JIXLog_debug (unconditionally, three blanks per level).
 * Layer: cdr. Threads: none; a record must not change while it is copied,
 * destroyed or printed.
 *
 * For a record R (the full record name, JIXCdrTypeObjectStructureType):
 *   R *RPluginSupport_create_data_ex(allocatePointers): a zero-filled heap
 *     structure initialized with R_initialize_ex(allocatePointers, TRUE).
 *     Returns: the record, or NULL when the allocation or the
 *     initialization fails (what was built is released). Ownership: the
 *     caller's; release with RPluginSupport_destroy_data_ex.
 *   R *RPluginSupport_create_data(): the same with allocatePointers TRUE.
 *   void RPluginSupport_destroy_data_ex(sample, deallocatePointers):
 *     R_finalize_ex(sample, deallocatePointers), then frees the structure.
 *     Requires: sample came from create_data(_ex) (NULL is ignored).
 *   void RPluginSupport_destroy_data(sample): the same with TRUE.
 *   JIXCdrBoolean RPluginSupport_copy_data(destination, source): R_copy.
 *   JIXCdrBoolean RPlugin_copy_sample(endpointData, destination, source):
 *     copy_data; endpointData is not read.
 *   void RPluginSupport_print_data(sample, label, level): prints the record
 *     (absent: "NULL"); a NULL label prints an empty label line.
 * The enumerated and flag types TypeLibraryElementKind, TypeFlag and
 * MemberFlag have print_data only. Nothing here logs. */
#ifndef CDR_TYPEOBJECTPLUGINSUPPORT_H
#define CDR_TYPEOBJECTPLUGINSUPPORT_H

#include "cdr/TypeObject.h"

#include <cstdint>

/* The records with create, destroy, copy and print: every record of
 * cdr/TypeObject.h and six single-value elements. X(RECORD). */
#define JIX_CDR_TYPE_OBJECT_SUPPORTED_RECORDS(X)                                               \
    JIX_CDR_TYPE_OBJECT_RECORDS(X)                                                             \
    X(JIXCdrTypeObjectObjectName)                                                              \
    X(JIXCdrTypeObjectTypeKind) X(JIXCdrTypeObjectPrimitiveTypeId) X(JIXCdrTypeObjectMemberId) \
        X(JIXCdrTypeObjectLong) X(JIXCdrTypeObjectBound)

/* The enumerated and flag types, print only. */
#define JIX_CDR_TYPE_OBJECT_PRINT_ONLY_TYPES(X) \
    X(JIXCdrTypeObjectTypeLibraryElementKind)   \
    X(JIXCdrTypeObjectTypeFlag) X(JIXCdrTypeObjectMemberFlag)

#define JIX_CDR_TYPE_OBJECT_DECLARE_PRINT(R) \
    JIX_EXPORT void R##PluginSupport_print_data(const R *sample, const char *label, int32_t level);

#define JIX_CDR_TYPE_OBJECT_DECLARE_SUPPORT(R)                                                     \
    JIX_EXPORT R *R##PluginSupport_create_data_ex(JIXCdrBoolean allocatePointers);                 \
    JIX_EXPORT R *R##PluginSupport_create_data();                                                  \
    JIX_EXPORT void R##PluginSupport_destroy_data_ex(R *sample, JIXCdrBoolean deallocatePointers); \
    JIX_EXPORT void R##PluginSupport_destroy_data(R *sample);                                      \
    JIX_EXPORT JIXCdrBoolean R##PluginSupport_copy_data(R *destination, const R *source);          \
    JIX_EXPORT JIXCdrBoolean R##Plugin_copy_sample(void *endpointData, R *destination,             \
                                                   const R *source);                               \
    JIX_CDR_TYPE_OBJECT_DECLARE_PRINT(R)

extern "C" {
JIX_CDR_TYPE_OBJECT_SUPPORTED_RECORDS(JIX_CDR_TYPE_OBJECT_DECLARE_SUPPORT)
JIX_CDR_TYPE_OBJECT_PRINT_ONLY_TYPES(JIX_CDR_TYPE_OBJECT_DECLARE_PRINT)
}

#endif

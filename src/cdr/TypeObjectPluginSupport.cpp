/* JIXCdrTypeObjectPluginSupport: create, destroy and copy of every supported
 * TypeObject record, generated from the record list. */
#include "cdr/TypeObjectPluginSupport.h"

#include "platform/Heap.h"

// Each record name R expands to thin wrappers that pair heap storage with R_initialize_ex,
// R_finalize_ex and R_copy. Creation allocates the structure before initializing it, so a failure
// halfway must finalize what was built and then free the structure; that cleanup passes TRUE
// whatever allocatePointers was. Destruction keeps the same order, because finalizing reads
// pointers stored inside the structure that is freed next. The short forms pass TRUE, so a record
// created with FALSE needs the _ex destroy to choose another flag. Copying allocates no
// destination structure: the caller supplies it, and R_copy's result is returned unchanged.
#define DEFINE_SUPPORT(R)                                                                       \
    R *R##PluginSupport_create_data_ex(JIXCdrBoolean allocatePointers)                          \
    {                                                                                           \
        R *sample = nullptr;                                                                    \
        if (JIXOsapiHeap_allocateStructure(&sample, R) == nullptr) return nullptr;              \
        if (!R##_initialize_ex(sample, allocatePointers, JIX_CDR_TRUE)) {                       \
            /* release what the failed initialization had built */                              \
            R##_finalize_ex(sample, JIX_CDR_TRUE);                                              \
            JIXOsapiHeap_freeStructure(sample);                                                 \
            return nullptr;                                                                     \
        }                                                                                       \
        return sample;                                                                          \
    }                                                                                           \
    R *R##PluginSupport_create_data() { return R##PluginSupport_create_data_ex(JIX_CDR_TRUE); } \
    void R##PluginSupport_destroy_data_ex(R *sample, JIXCdrBoolean deallocatePointers)          \
    {                                                                                           \
        if (sample == nullptr) return;                                                          \
        R##_finalize_ex(sample, deallocatePointers);                                            \
        JIXOsapiHeap_freeStructure(sample);                                                     \
    }                                                                                           \
    void R##PluginSupport_destroy_data(R *sample)                                               \
    {                                                                                           \
        R##PluginSupport_destroy_data_ex(sample, JIX_CDR_TRUE);                                 \
    }                                                                                           \
    JIXCdrBoolean R##PluginSupport_copy_data(R *destination, const R *source)                   \
    {                                                                                           \
        return R##_copy(destination, source);                                                   \
    }                                                                                           \
    JIXCdrBoolean R##Plugin_copy_sample(void *, R *destination, const R *source)                \
    {                                                                                           \
        return R##PluginSupport_copy_data(destination, source);                                 \
    }

extern "C" {
// The list is expanded inside extern "C" so that the definitions match the linkage declared in the
// header. JIXCdrTypeObjectBound, for example, yields
// JIXCdrTypeObjectBoundPluginSupport_create_data and five more functions. A name added to the list
// must have its own _initialize_ex, _finalize_ex and _copy, or this expansion does not build; the
// header also declares a print_data for it, which is defined in TypeObjectPrint.cpp.
JIX_CDR_TYPE_OBJECT_SUPPORTED_RECORDS(DEFINE_SUPPORT)
}

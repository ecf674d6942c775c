/* DdsTypes: the default parameter records and the heap strings. */
#include "dds_c/infrastructure/DdsTypes.h"

#include "datastruct/String.h"

#include "platform/Heap.h"

#include <cstdint>
#include <cstring>

extern "C" {

const DDS_TypeAllocationParams_t DDS_TYPE_ALLOCATION_PARAMS_DEFAULT = {
    DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE};
const DDS_TypeDeallocationParams_t DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT = {DDS_BOOLEAN_TRUE,
                                                                           DDS_BOOLEAN_TRUE};

void DDS_TypeAllocationParams_t_initialize(DDS_TypeAllocationParams_t *self)
{
    *self = DDS_TYPE_ALLOCATION_PARAMS_DEFAULT;
}

void DDS_TypeDeallocationParams_t_initialize(DDS_TypeDeallocationParams_t *self)
{
    *self = DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT;
}

char *DDS_String_dup(const char *text) { return REDAString_duplicate(text); }

void DDS_String_free(char *text) { JIXOsapiHeap_freeString(text); }

char *DDS_String_replace(char **target, const char *text)
{
    /* The resize may move *target and free its old storage, so a text that
     * lies in *target itself (the whole or its tail) is copied out first. */
    if (target != nullptr && text != nullptr && *target != nullptr) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(*target);
        const uintptr_t at = reinterpret_cast<uintptr_t>(text);
        if (at >= start && at <= start + std::strlen(*target)) {
            char *copy = DDS_String_dup(text);
            if (copy == nullptr) return nullptr;
            DDS_String_free(*target);
            *target = copy;
            return copy;
        }
    }
    return REDAString_replace(target, text);
}

}  // extern "C"

bool DDSString_assign(char **target, const char *source)
{
    if (source == nullptr) {
        DDS_String_free(*target);
        *target = nullptr;
        return true;
    }
    const size_t length = std::strlen(source);
    if (*target != nullptr && std::strlen(*target) >= length) {
        std::memmove(*target, source, length + 1);
        return true;
    }
    DDS_String_free(*target);
    *target = DDS_String_dup(source);
    return *target != nullptr;
}

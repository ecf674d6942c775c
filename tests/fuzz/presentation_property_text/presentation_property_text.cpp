/* Fuzz entry of the property readers, which see property texts from the
 * application's configuration and from peers' announcements. Input: up to
 * three NUL-separated texts, a plug-in prefix, a property name and a
 * value (a missing part is empty). Checks, on top of the sanitizers, that
 * the boolean reader agrees with isPropertyValueTrue, that the integer
 * reader accepts only int32 values and leaves its output alone otherwise,
 * and that a mapped name is a suffix of the property name. */
#include "presentation/PresentationTypes.h"

#include "platform/Heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> parts(3);
    size_t part = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && part < 2) {
            ++part;
            continue;
        }
        parts[part].push_back(static_cast<char>(data[i]));
    }
    std::string &prefix = parts[0], &name = parts[1], &value = parts[2];
    name = name.substr(0, std::strlen(name.c_str()));
    value = value.substr(0, std::strlen(value.c_str()));
    prefix = prefix.substr(0, std::strlen(prefix.c_str()));

    PRESProperty entries[2] = {
        {const_cast<char *>(name.c_str()), const_cast<char *>(value.c_str()), 0},
        {const_cast<char *>(prefix.c_str()), const_cast<char *>(value.c_str()), 1}};
    PRESSequenceProperty list = {2, 2, entries, 0, 0, nullptr};

    int b = 77;
    if (PRESSequenceProperty_getBoolean(&list, &b, name.c_str())) {
        if (b != 0 && b != 1) std::abort();
        if (b != PRESProperty_isPropertyValueTrue(value.c_str())) std::abort();
    } else if (b != 77 || PRESProperty_isPropertyValueTrue(value.c_str())) {
        std::abort();
    }

    int n = 77;
    if (PRESSequenceProperty_getInt(&list, &n, name.c_str())) {
        const long long wide = std::strtoll(value.c_str(), nullptr, 0);
        if (wide != n) std::abort(); /* the same value as the C library's reading */
    } else if (n != 77) {
        std::abort();
    }

    const char *mapped = PRESProperty_mapPluginName(prefix.c_str(), name.c_str());
    if (mapped != nullptr) {
        const char *begin = name.c_str();
        if (mapped < begin || mapped > begin + name.size()) std::abort();
        PRESSequenceProperty_getPluginValue(&list, prefix.c_str(), mapped);
    }
    VEXA_WriterHistory_AttributeSeq attributes = {};
    if (PRESSequenceProperty_to_writerHistoryAttributeSeq(&attributes, &list, &list,
                                                          prefix.c_str())) {
        if (attributes.length > attributes.capacity) std::abort();
    }
    JIXOsapiHeap_freeArray(attributes.attributes);
    return 0;
}

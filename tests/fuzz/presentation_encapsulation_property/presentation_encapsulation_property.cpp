/* Fuzz entry: reads the input as the text of a per-encapsulation writer
 * property ("LENGTH_UNLIMITED", a number, or pairs of encapsulation tokens
 * and values). Byte 0 gives how many encapsulations the writer offers
 * (0 to 8) and, with byte 1, their ids; the rest is the text, cut at its
 * first zero. A value that parses is -1 or more for every encapsulation,
 * and -1 for all when the property says so. */
#include "presentation/TypePluginDefault.h"

#include "presentation/PresentationLog.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    PRESLog_setBitmaps(0, 0);
    const int32_t count = data[0] % (PRES_TYPEPLUGIN_ENCAPSULATION_MAX + 1);
    uint16_t ids[PRES_TYPEPLUGIN_ENCAPSULATION_MAX];
    for (int32_t i = 0; i < count; ++i) {
        ids[i] = static_cast<uint16_t>((data[1] >> i) & 1 ? i : (data[0] >> 4) + i);
    }
    const std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    const std::string value = text.substr(0, text.find('\0'));
    const PRESTypePluginAttribute property = {"p", value.c_str(), 0};
    const PRESTypePluginAttributeList list = {1, &property};
    int32_t values[PRES_TYPEPLUGIN_ENCAPSULATION_MAX + 1];
    values[count] = 0x5A5A5A5A;
    int32_t found = -7;
    const int ok =
        PRESTypePlugin_getEncapsulationPropertyValueAsInt(values, &found, "p", &list, count, ids);
    if (found != 1 || values[count] != 0x5A5A5A5A) __builtin_trap();
    for (int32_t i = 0; ok && i < count; ++i) {
        if (values[i] < -1) __builtin_trap();
    }
    return 0;
}

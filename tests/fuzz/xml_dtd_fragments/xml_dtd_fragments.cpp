/* Fuzz entry: loads a DTD given as fragments (the input split at NUL
 * bytes, at most 16) and validates a fixed document against it, strict and
 * lenient. */
#include "xml/Infrastructure.h"

#include "../../xml/XmlTestClasses.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {
int quiet(const char *) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    JIXLog_registerOnMessageMethod(quiet);
    JIXLog_registerOnDebugMessageMethod(quiet);
    std::vector<std::string> dtd(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            if (dtd.size() == 16) break;
            dtd.emplace_back();
        } else {
            dtd.back().push_back(static_cast<char>(data[i]));
        }
    }
    const std::vector<std::string> document = {
        "<root name=\"r\" version=\"1\">\n<item name=\"a\" kind=\"b\">t",
        "<note/></item><bag id=\"7\"><item/></bag><other/>\n</root>"};
    for (int lenient = 0; lenient < 2; ++lenient) {
        xmltest::Fixture fixture;
        fixture.add("root", 0, 1);
        fixture.add("item");
        fixture.add("bag");
        fixture.free(fixture.parse(document, nullptr, dtd, lenient));
    }
    JIXLog_registerOnDebugMessageMethod(nullptr);
    JIXLog_registerOnMessageMethod(nullptr);
    return 0;
}

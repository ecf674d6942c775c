/* Fuzz entry: environment-variable expansion of element text and of
 * attribute values. Input: lines "NAME=VALUE" (set as JIXF_NAME, names of
 * letters, digits and '_'), an empty line, then the text; the text is
 * expanded in place and, split at '\x01' into values, through an attribute
 * descriptor. The variables are removed afterwards. */
#include "xml/Helper.h"

#include "platform/Log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int quiet(const char *) { return 0; }

// The caller passes the name with its "JIXF_" prefix on, so the limit of 64 leaves 59 characters
// for the input's own part, and an empty NAME still passes as "JIXF_".
bool validName(const std::string &name)
{
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    JIXLog_registerOnMessageMethod(quiet);
    JIXLog_registerOnDebugMessageMethod(quiet);
    std::string input(reinterpret_cast<const char *>(data), size);
    input = input.substr(0, input.find('\0'));
    std::vector<std::string> names;
    size_t at = 0;
    for (;;) {
        size_t end = input.find('\n', at);
        // Without a further newline, at stays put and the unfinished last line becomes the text:
        // "A=1\nfoo" sets JIXF_A and leaves "foo", just as "A=1\n\nfoo" does.
        if (end == std::string::npos || end == at) {
            at = end == std::string::npos ? at : end + 1;
            break;
        }
        const std::string line = input.substr(at, end - at);
        at = end + 1;
        // The first '=' splits the line, so "A=b=c" gives JIXF_A the value "b=c".
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = "JIXF_" + line.substr(0, equals);
        if (!validName(name)) continue;
        // A repeated name overwrites the earlier value; the prefix keeps the input from replacing
        // variables such as PATH.
        setenv(name.c_str(), line.substr(equals + 1).c_str(), 1);
        names.push_back(name);
    }
    std::string text = input.substr(std::min(at, input.size()));
    if (text.size() > static_cast<size_t>(JIXXML_TEXT_MAX_LENGTH)) {
        text.resize(JIXXML_TEXT_MAX_LENGTH);
    }
    // The extra zero byte terminates a text of the full length.
    std::vector<char> buffer(JIXXML_TEXT_MAX_LENGTH + 1, '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    JIXXMLHelper_expandEnvironmentVariables(buffer.data());

    // The values are cut from text, not from the buffer expanded above; n separators give n + 1
    // values, empty ones included.
    std::vector<std::string> values;
    size_t from = 0;
    for (size_t cut; (cut = text.find('\x01', from)) != std::string::npos;
         from = cut + 1) {
        values.push_back(text.substr(from, cut - from));
    }
    values.push_back(text.substr(from));
    // Name and value pointers alternate up to a null; they point into values, which must not
    // change while the descriptor is in use.
    std::vector<const char *> attributes;
    for (const std::string &value : values) {
        attributes.push_back("a");
        attributes.push_back(value.c_str());
    }
    attributes.push_back(nullptr);
    JIXXMLAttributeDescriptor descriptor{};
    if (JIXXMLAttributeDescriptor_initialize(&descriptor, attributes.data())) {
        const char *pair[2] = {"extra", "v"};
        JIXXMLAttributeDescriptor_addAttribute(&descriptor, pair);
        JIXXMLAttributeDescriptor_finalize(&descriptor);
    }
    // The environment outlives this call, so a variable left set would leak into the next input's
    // run.
    for (const std::string &name : names) unsetenv(name.c_str());
    JIXLog_registerOnDebugMessageMethod(nullptr);
    JIXLog_registerOnMessageMethod(nullptr);
    return 0;
}

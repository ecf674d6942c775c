/* Fuzz entry of the pattern functions, which see partition names and topic
 * filters from remote participants. Input: one flag byte, then the pattern,
 * a NUL, and the name (without a NUL the rest is split in half). Checks, on
 * top of the sanitizers, that a name always matches itself written as an
 * escaped pattern, and that the matcher agrees with its state-set
 * simulation whichever way it matched. */
#include "datastruct/String.h"
#include "datastruct/StringTestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string escaped(const std::string &name)
{
    std::string pattern;
    for (char c : name) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const int flags = data[0] & 0x3F;
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    size_t cut = rest.find('\0');
    std::string pattern = cut == std::string::npos ? rest.substr(0, rest.size() / 2)
                                                   : rest.substr(0, cut);
    std::string name = cut == std::string::npos ? rest.substr(rest.size() / 2)
                                                : rest.substr(cut + 1);
    name = name.substr(0, std::strlen(name.c_str()));

    if (REDAString_fnmatch(pattern.c_str(), name.c_str(), flags) !=
        REDAStringTestSupport_fnmatchBySimulation(pattern.c_str(), name.c_str(), flags))
        std::abort();
    REDAString_isPattern(pattern.c_str());
    REDAString_isCommonPattern(pattern.c_str(), name.c_str(), &flags);
    REDAString_isCommonPattern(name.c_str(), pattern.c_str(), &flags);
    REDAString_matchTokenSuffix(pattern.c_str(), name.c_str(), flags);
    REDAString_hasMatchingElementX(name.c_str(), pattern.c_str(), ',', &flags);
    REDAString_hasIntersectingPattern(pattern.c_str(), name.c_str(), ',', &flags);
    REDAString_hasPatternsOnly(pattern.c_str(), ',');
    if (!pattern.empty() && pattern[0] == '[') {
        const char *end = nullptr;
        REDAString_rangematch(pattern.c_str() + 1, name.empty() ? 'a' : name[0], flags, &end);
        const char *a = pattern.c_str();
        const char *b = "[a-z]";
        REDAString_rangeIntersect(&a, &b, flags);
    }
    const int literal = flags & ~REDA_STRING_FNM_NOESCAPE;
    if (REDAString_fnmatch(escaped(name).c_str(), name.c_str(), literal) != 0) std::abort();
    return 0;
}

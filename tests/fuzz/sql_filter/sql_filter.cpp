/* Fuzz entry of the filter-expression parser and the filter intersection,
 * which see content filters of remote readers. Input: two expressions
 * separated by a NUL (without one, the whole input is both), parsed with
 * ' ' as separator and three parameters. */
#include "datastruct/String.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t cut = input.find('\0');
    std::string a = cut == std::string::npos ? input : input.substr(0, cut);
    std::string b = cut == std::string::npos ? input : input.substr(cut + 1);
    b = b.substr(0, b.find('\0'));

    static const char kParameters[] = "5\0'x*'\0-1.5e3";
    const REDAStringSQLParameterList list = {kParameters, 3};
    REDAStringSQLExpressionTree tree{nullptr};
    int ok = REDAString_parseSQLExpression(&tree, a.c_str(), ' ', &list);
    if (!ok && tree.alternatives != nullptr) std::abort();
    for (const REDAStringSQLAlternative *alt = tree.alternatives; alt != nullptr; alt = alt->next) {
        for (const REDAStringSQLTerm *t = alt->terms; t != nullptr; t = t->next) {
            if (t->fieldName == nullptr || t->value == nullptr) std::abort();
            if ((t->opcode == REDA_STRING_SQL_OP_BETWEEN) != (t->value2 != nullptr)) std::abort();
        }
    }
    REDAString_freeSQLExpressionTree(&tree);
    REDAString_hasIntersectingFilter(a.c_str(), b.c_str(), ' ', &list);
    REDAString_hasIntersectingFilter(b.c_str(), a.c_str(), ' ', nullptr);
    return 0;
}

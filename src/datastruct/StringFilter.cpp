/* REDAString filter expressions: the parser of SQL-like filters into
 * disjunctive form and the test whether two filters can select a common
 * sample.
 *
 * Design notes
 *  1. The parser keeps three lists: the finished alternatives, the current
 *     set of alternatives being extended by AND (a closed parenthesised group
 *     multiplies it), and, inside parentheses, the group's alternatives with
 *     the one being extended.
 *  2. Ownership: every term made from the text owns its strings. A term that
 *     must stand in several alternatives (AND over a parenthesised OR) is
 *     copied with borrowed set. When a group multiplies the current set, all
 *     placements are first made as borrowed copies; only when every
 *     allocation succeeded does one copy of each original take over the
 *     original's ownership and the original nodes are released. A failure
 *     at any point therefore leaves each string owned exactly once.
 *  3. The expression is outside input (filters come from remote readers):
 *     tokens are slices of it measured against its end; nothing is written
 *     into it.
 *  4. Distributing AND over parenthesised ORs multiplies the alternatives:
 *     k groups of three give 3^k, so a few hundred octets could ask for
 *     billions of terms (and the intersection compares every term of one
 *     filter with every term of the other). Whenever terms are copied the
 *     tree may hold at most kMaxExpandedTerms terms; past that the parse
 *     fails with a warning, which the intersection test reads as "may
 *     intersect". Expressions without a product never copy and are not
 *     limited. */
#include "datastruct/String.h"

#include "datastruct/RedaLog.h"
#include "platform/Heap.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int kSub = REDA_SUBMODULE_MASK_STRING;
const char kParseContext[] = "REDAString_parseSQLExpression";
/* Most terms a parsed tree may hold once terms are copied (design note 4). */
constexpr size_t kMaxExpandedTerms = 4096;

typedef REDAStringSQLTerm Term;
typedef REDAStringSQLAlternative Alternative;

void logParse(int level, const char *text)
{
    JIXLog_logWithContext(REDALog_g_instrumentationMask, REDALog_g_submoduleMask,
                          level, kSub, kParseContext, &JIX_LOG_ANY_FAILURE_s,
                          text);
}

/* ---- terms and alternatives -------------------------------------------- */

void freeTerms(Term *term)
{
    while (term != nullptr) {
        Term *next = term->next;
        if (!term->borrowed) {
            JIXOsapiHeap_freeString(term->fieldName);
            JIXOsapiHeap_freeString(term->value);
            JIXOsapiHeap_freeString(term->value2);
        }
        JIXOsapiHeap_freeStructure(term);
        term = next;
    }
}

/* Releases term nodes without their strings (now owned elsewhere). */
void freeTermShells(Term *term)
{
    while (term != nullptr) {
        Term *next = term->next;
        JIXOsapiHeap_freeStructure(term);
        term = next;
    }
}

void freeAlternatives(Alternative *alternative)
{
    while (alternative != nullptr) {
        Alternative *next = alternative->next;
        freeTerms(alternative->terms);
        JIXOsapiHeap_freeStructure(alternative);
        alternative = next;
    }
}

Alternative *newAlternative()
{
    Alternative *alternative = nullptr;
    JIXOsapiHeap_allocateStructure(&alternative, Alternative);
    return alternative;
}

/* Copies the nodes of list as borrowed terms. Returns NULL for an empty list
 * or no memory (*ok false). */
Term *copyTerms(const Term *list, bool *ok)
{
    Term *head = nullptr;
    Term **tail = &head;
    for (const Term *t = list; t != nullptr; t = t->next) {
        Term *copy = nullptr;
        if (JIXOsapiHeap_allocateStructure(&copy, Term) == nullptr) {
            freeTermShells(head);
            *ok = false;
            return nullptr;
        }
        *copy = *t;
        copy->borrowed = 1;
        copy->next = nullptr;
        *tail = copy;
        tail = &copy->next;
    }
    return head;
}

/* Gives the copies the ownership the originals had, one node each. */
void takeOwnership(Term *copies, const Term *originals)
{
    for (; copies != nullptr && originals != nullptr;
         copies = copies->next, originals = originals->next) {
        copies->borrowed = originals->borrowed;
    }
}

Term **tailOf(Term **head)
{
    while (*head != nullptr) head = &(*head)->next;
    return head;
}

Alternative **tailOf(Alternative **head)
{
    while (*head != nullptr) head = &(*head)->next;
    return head;
}

/* Counts the alternatives of a list and the terms they hold together. */
void countOf(const Alternative *list, size_t *alternatives, size_t *terms)
{
    *alternatives = 0;
    *terms = 0;
    for (; list != nullptr; list = list->next) {
        ++*alternatives;
        for (const Term *t = list->terms; t != nullptr; t = t->next) ++*terms;
    }
}

/* ---- tokens ----------------------------------------------------------- */

struct Token {
    const char *start; /* first character; NULL when there is none */
    size_t length;     /* characters */
    bool is(const char *word) const
    {
        return std::strlen(word) == length && std::strncmp(start, word, length) == 0;
    }
    bool isWord(const char *word) const
    {
        return std::strlen(word) == length &&
               REDAString_inCompare(start, word, static_cast<int>(length)) == 0;
    }
};

class Tokenizer {
public:
    Tokenizer(const char *text, char separator) : p_(text), separator_(separator) {}
    /* Returns false at the end of the expression. */
    bool next(Token *token)
    {
        while (*p_ != '\0' && *p_ == separator_) ++p_;
        if (*p_ == '\0') return false;
        token->start = p_;
        while (*p_ != '\0' && *p_ != separator_) ++p_;
        token->length = static_cast<size_t>(p_ - token->start);
        return true;
    }

private:
    const char *p_;
    char separator_;
};

int opcodeOf(const Token &token)
{
    static const char *const kSymbols[] = {"=", "<>", ">", "<", ">=", "<="};
    for (int i = 0; i < 6; ++i) {
        if (token.is(kSymbols[i])) return i;
    }
    if (token.isWord("BETWEEN")) return REDA_STRING_SQL_OP_BETWEEN;
    if (token.isWord("MATCH")) return REDA_STRING_SQL_OP_MATCH;
    return -1;
}

char *copySlice(const char *start, size_t length)
{
    char *copy = nullptr;
    if (JIXOsapiHeap_allocateString(&copy, length) == nullptr) return nullptr;
    std::memcpy(copy, start, length);
    copy[length] = '\0';
    return copy;
}

/* ---- the parser -------------------------------------------------------- */

class Parser {
public:
    Parser(const char *expression, char separator,
           const REDAStringSQLParameterList *parameters)
        : tokens_(expression, separator), parameters_(parameters)
    {
    }
    ~Parser()
    {
        freeAlternatives(result_);
        freeAlternatives(current_);
        freeAlternatives(group_);
        freeAlternatives(groupCurrent_);
    }
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;

    /* Returns the alternatives (ownership to the caller) or sets *ok false. */
    Alternative *parse(bool *ok)
    {
        *ok = parseAll();
        if (!*ok) return nullptr;
        Alternative *out = result_;
        result_ = nullptr;
        return out;
    }

private:
    bool parseAll()
    {
        Token token;
        if (!tokens_.next(&token)) return true; /* empty: selects everything */
        if ((current_ = newAlternative()) == nullptr) return false;
        for (;;) {
            if (!parseTerm(token)) return false;
            if (!tokens_.next(&token)) break;
            if (token.isWord("AND")) {
            } else if (token.isWord("OR")) {
                if (!startAlternative()) return false;
            } else if (token.isWord("NOT")) {
                logParse(JIX_LOG_BIT_WARN, "NOT connector unsupported");
                return false;
            } else {
                logParse(JIX_LOG_BIT_WARN, "no match for connector verb");
                return false;
            }
            if (!tokens_.next(&token)) {
                logParse(JIX_LOG_BIT_EXCEPTION, "syntax error following expression");
                return false;
            }
        }
        if (inGroup_) {
            logParse(JIX_LOG_BIT_WARN, "unmatched parenthesis");
            return false;
        }
        *tailOf(&result_) = current_;
        current_ = nullptr;
        return true;
    }

    /* OR: a new alternative in the group, or the current set is done. */
    bool startAlternative()
    {
        if (inGroup_) {
            *tailOf(&group_) = groupCurrent_;
            groupCurrent_ = newAlternative();
            return groupCurrent_ != nullptr;
        }
        size_t alternatives = 0;
        size_t terms = 0;
        countOf(current_, &alternatives, &terms);
        resultTerms_ += terms;
        *tailOf(&result_) = current_;
        current_ = newAlternative();
        return current_ != nullptr;
    }

    /* Returns: true when the tree may grow to hold `more` terms beyond those
     * of the finished alternatives and `kept` others (design note 4). */
    bool expansionAllowed(uint64_t kept, uint64_t more)
    {
        if (static_cast<uint64_t>(resultTerms_) + kept + more <=
            kMaxExpandedTerms) {
            return true;
        }
        logParse(JIX_LOG_BIT_WARN, "filter expansion too large");
        return false;
    }

    /* Reads "[(]field op value [AND value2][)]" starting at token. */
    bool parseTerm(Token token)
    {
        if (token.start[0] == '(') {
            if (inGroup_ || (token.length > 1 && token.start[1] == '(')) {
                logParse(JIX_LOG_BIT_WARN, "parenthesis complexity exceeded for match");
                return false;
            }
            inGroup_ = true;
            if ((groupCurrent_ = newAlternative()) == nullptr) return false;
            ++token.start;
            --token.length;
            if (token.length == 0 && !tokens_.next(&token)) {
                logParse(JIX_LOG_BIT_EXCEPTION, "syntax error partial term");
                return false;
            }
        }
        const Token field = token;
        Token op, value, value2{nullptr, 0};
        if (!tokens_.next(&op)) {
            logParse(JIX_LOG_BIT_EXCEPTION, "syntax error partial term");
            return false;
        }
        const int opcode = opcodeOf(op);
        if (opcode < 0) {
            logParse(JIX_LOG_BIT_EXCEPTION, "syntax error no match for opcode");
            return false;
        }
        if (!tokens_.next(&value)) {
            logParse(JIX_LOG_BIT_EXCEPTION, "syntax error missing operand");
            return false;
        }
        if (opcode == REDA_STRING_SQL_OP_BETWEEN) {
            Token joiner;
            if (!tokens_.next(&joiner) || !joiner.isWord("AND")) {
                logParse(JIX_LOG_BIT_EXCEPTION, "syntax error missing AND from BETWEEN range");
                return false;
            }
            if (!tokens_.next(&value2)) {
                logParse(JIX_LOG_BIT_EXCEPTION, "syntax error following BETWEEN expression");
                return false;
            }
        }
        Token &last = value2.start != nullptr ? value2 : value;
        bool closes = false;
        if (last.start[last.length - 1] == ')') {
            if (!inGroup_) {
                logParse(JIX_LOG_BIT_WARN, "unmatched parenthesis");
                return false;
            }
            --last.length;
            closes = true;
        }
        Term *term = nullptr;
        if (JIXOsapiHeap_allocateStructure(&term, Term) == nullptr) return false;
        term->opcode = opcode;
        bool ok = (term->fieldName = copySlice(field.start, field.length)) != nullptr &&
                  resolveValue(value, JIX_LOG_BIT_EXCEPTION, &term->value) &&
                  (value2.start == nullptr ||
                   resolveValue(value2, JIX_LOG_BIT_WARN, &term->value2));
        if (!ok) {
            freeTerms(term);
            return false;
        }
        if (!addTerm(term)) return false;
        return closes ? closeGroup() : true;
    }

    /* Copies a value, or the parameter "%n" stands for. */
    bool resolveValue(const Token &value, int noParameterLevel, char **out)
    {
        bool parameter = value.length > 1 && value.start[0] == '%';
        for (size_t i = 1; parameter && i < value.length; ++i) {
            if (value.start[i] < '0' || value.start[i] > '9') parameter = false;
        }
        if (!parameter) {
            *out = copySlice(value.start, value.length);
            return *out != nullptr;
        }
        if (parameters_ == nullptr) {
            logParse(noParameterLevel, "publisher filter does not support parameters");
            return false;
        }
        long index = 0;
        for (size_t i = 1; i < value.length && index <= parameters_->count; ++i) {
            index = index * 10 + (value.start[i] - '0');
        }
        if (index >= parameters_->count) {
            logParse(JIX_LOG_BIT_WARN, "parameter index exceeds number of parameters");
            return false;
        }
        const char *text = parameters_->parameters;
        for (long i = 0; i < index; ++i) text += std::strlen(text) + 1;
        *out = copySlice(text, std::strlen(text));
        return *out != nullptr;
    }

    /* AND: into the group's alternative, or into every current alternative. */
    bool addTerm(Term *term)
    {
        if (inGroup_) {
            *tailOf(&groupCurrent_->terms) = term;
            return true;
        }
        if (current_->next != nullptr) {
            size_t alternatives = 0;
            size_t terms = 0;
            countOf(current_, &alternatives, &terms);
            if (!expansionAllowed(terms, alternatives)) {
                freeTerms(term);
                return false;
            }
        }
        /* Make the copies first, so a failure leaves nothing half-linked. */
        Term *copies = nullptr;
        Term **copyTail = &copies;
        for (Alternative *a = current_->next; a != nullptr; a = a->next) {
            bool ok = true;
            *copyTail = copyTerms(term, &ok);
            if (!ok) {
                freeTermShells(copies);
                freeTerms(term);
                return false;
            }
            copyTail = &(*copyTail)->next;
        }
        *tailOf(&current_->terms) = term;
        for (Alternative *a = current_->next; a != nullptr; a = a->next) {
            Term *copy = copies;
            copies = copies->next;
            copy->next = nullptr;
            *tailOf(&a->terms) = copy;
        }
        return true;
    }

    /* ")": the current set becomes its product with the group. */
    bool closeGroup()
    {
        *tailOf(&group_) = groupCurrent_;
        groupCurrent_ = nullptr;
        inGroup_ = false;
        if (current_ == nullptr || group_ == nullptr) {
            logParse(JIX_LOG_BIT_WARN, "attempt to clone empty branch");
            return false;
        }
        size_t setCount = 0, setTerms = 0, groupCount = 0, groupTerms = 0;
        countOf(current_, &setCount, &setTerms);
        countOf(group_, &groupCount, &groupTerms);
        /* Each product cell holds one set alternative and one group
         * alternative; 64-bit, so the product cannot wrap on 32 bits. A
         * product no larger than its two factors (a group after nothing)
         * only moves terms and is not limited. */
        const uint64_t productTerms =
            static_cast<uint64_t>(groupCount) * setTerms +
            static_cast<uint64_t>(setCount) * groupTerms;
        if (productTerms > static_cast<uint64_t>(setTerms) + groupTerms &&
            !expansionAllowed(0, productTerms)) {
            return false;
        }
        Alternative *product = nullptr;
        Alternative **tail = &product;
        for (Alternative *s = current_; s != nullptr; s = s->next) {
            for (Alternative *g = group_; g != nullptr; g = g->next) {
                Alternative *made = newAlternative();
                bool ok = made != nullptr;
                if (ok) {
                    *tail = made;
                    tail = &made->next;
                    made->terms = copyTerms(s->terms, &ok);
                }
                if (ok) *tailOf(&made->terms) = copyTerms(g->terms, &ok);
                if (!ok) {
                    for (Alternative *a = product; a != nullptr; a = a->next) {
                        freeTermShells(a->terms);
                        a->terms = nullptr;
                    }
                    freeAlternatives(product);
                    return false;
                }
            }
        }
        /* Every placement exists: hand each original's strings to one copy. */
        Alternative *made = product;
        bool firstRow = true;
        for (Alternative *s = current_; s != nullptr; s = s->next, firstRow = false) {
            bool firstColumn = true;
            for (Alternative *g = group_; g != nullptr; g = g->next, made = made->next) {
                Term *gCopies = made->terms;
                for (const Term *t = s->terms; t != nullptr; t = t->next) gCopies = gCopies->next;
                if (firstColumn) takeOwnership(made->terms, s->terms);
                if (firstRow) takeOwnership(gCopies, g->terms);
                firstColumn = false;
            }
        }
        for (Alternative *list : {current_, group_}) {
            while (list != nullptr) {
                Alternative *next = list->next;
                freeTermShells(list->terms);
                JIXOsapiHeap_freeStructure(list);
                list = next;
            }
        }
        current_ = product;
        group_ = nullptr;
        return true;
    }

    Tokenizer tokens_;
    const REDAStringSQLParameterList *parameters_;
    Alternative *result_ = nullptr;       /* finished alternatives (owned) */
    Alternative *current_ = nullptr;      /* set extended by AND (owned) */
    Alternative *group_ = nullptr;        /* closed alternatives of the group (owned) */
    Alternative *groupCurrent_ = nullptr; /* group alternative extended by AND (owned) */
    bool inGroup_ = false;
    size_t resultTerms_ = 0; /* terms held by result_ */
};

/* ---- the numeric test -------------------------------------------------- */

template <typename T>
struct Bound {
    bool infinite;  /* no limit on this side */
    T value;        /* the limit */
    bool inclusive; /* the limit itself satisfies the relation */
};

template <typename T>
void boundsOf(int opcode, T v, T v2, Bound<T> *low, Bound<T> *high)
{
    *low = {true, T(), false};
    *high = {true, T(), false};
    switch (opcode) {
    case REDA_STRING_SQL_OP_EQUAL: *low = {false, v, true}; *high = {false, v, true}; break;
    case REDA_STRING_SQL_OP_GREATER: *low = {false, v, false}; break;
    case REDA_STRING_SQL_OP_GREATER_EQUAL: *low = {false, v, true}; break;
    case REDA_STRING_SQL_OP_LESS: *high = {false, v, false}; break;
    case REDA_STRING_SQL_OP_LESS_EQUAL: *high = {false, v, true}; break;
    case REDA_STRING_SQL_OP_BETWEEN: *low = {false, v, true}; *high = {false, v2, true}; break;
    default: break;
    }
}

/* A value lies at or above low and at or below high. */
template <typename T>
bool lowReachesHigh(const Bound<T> &low, const Bound<T> &high)
{
    if (low.infinite || high.infinite) return true;
    return low.value < high.value ||
           (low.value == high.value && low.inclusive && high.inclusive);
}

template <typename T>
bool relationsIntersect(int opA, T a, T a2, int opB, T b, T b2)
{
    if (opA == REDA_STRING_SQL_OP_NOT_EQUAL || opB == REDA_STRING_SQL_OP_NOT_EQUAL) {
        if (opA == REDA_STRING_SQL_OP_EQUAL) return a != b;
        if (opB == REDA_STRING_SQL_OP_EQUAL) return a != b;
        return true;
    }
    Bound<T> lowA, highA, lowB, highB;
    boundsOf(opA, a, a2, &lowA, &highA);
    boundsOf(opB, b, b2, &lowB, &highB);
    return lowReachesHigh(lowA, highB) && lowReachesHigh(lowB, highA);
}

bool termsCompatible(const Term *a, const Term *b)
{
    const bool aMatch = a->opcode == REDA_STRING_SQL_OP_MATCH;
    const bool bMatch = b->opcode == REDA_STRING_SQL_OP_MATCH;
    if (aMatch && bMatch) {
        const int flags = REDA_STRING_FNM_NOESCAPE | REDA_STRING_FNM_PATHNAME;
        return REDAString_hasIntersectingPattern(a->value, b->value, ',', &flags) == 1;
    }
    if (aMatch || bMatch) return true;
    return REDAString_isSQLNumericRelationshipIntersect(a, b) == 1;
}

bool alternativesCompatible(const Alternative *a, const Alternative *b)
{
    for (const Term *ta = a->terms; ta != nullptr; ta = ta->next) {
        for (const Term *tb = b->terms; tb != nullptr; tb = tb->next) {
            if (REDAString_iCompare(ta->fieldName, tb->fieldName) == 0 &&
                !termsCompatible(ta, tb)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Parsing */

int REDAString_parseSQLExpression(REDAStringSQLExpressionTree *tree,
                                  const char *expression, char separator,
                                  const REDAStringSQLParameterList *parameters)
{
    if (tree == nullptr || expression == nullptr) {
        REDALog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    tree->alternatives = nullptr;
    bool ok = false;
    Parser parser(expression, separator, parameters);
    tree->alternatives = parser.parse(&ok);
    return ok ? 1 : 0;
}

void REDAString_freeSQLExpressionTree(REDAStringSQLExpressionTree *tree)
{
    if (tree == nullptr) return;
    freeAlternatives(tree->alternatives);
    tree->alternatives = nullptr;
}

/* ------------------------------------------------------------------------
 * Intersection */

int REDAString_hasIntersectingFilter(
    const char *filterA, const char *filterB, char separator,
    const REDAStringSQLParameterList *parametersB)
{
    REDAStringSQLExpressionTree a{nullptr}, b{nullptr};
    int result = 1;
    if (REDAString_parseSQLExpression(&a, filterA, separator, nullptr) &&
        REDAString_parseSQLExpression(&b, filterB, separator, parametersB) &&
        a.alternatives != nullptr && b.alternatives != nullptr) {
        result = 0;
        for (const Alternative *x = a.alternatives; x != nullptr && !result; x = x->next) {
            for (const Alternative *y = b.alternatives; y != nullptr; y = y->next) {
                if (alternativesCompatible(x, y)) {
                    result = 1;
                    break;
                }
            }
        }
    }
    REDAString_freeSQLExpressionTree(&a);
    REDAString_freeSQLExpressionTree(&b);
    return result;
}

int REDAString_isNumeric(const char *text, int *isFloating)
{
    if (text == nullptr) return 0;
    int dots = 0, signs = 0, exponents = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') continue;
        if (c == '.') ++dots;
        else if (c == '+' || c == '-') ++signs;
        else if (c == 'e' || c == 'E') ++exponents;
        else return 0;
    }
    if (dots > 1 || signs > 1 || exponents > 1) return 0;
    if (isFloating != nullptr) *isFloating = (dots + exponents) > 0 ? 1 : 0;
    return 1;
}

int REDAString_isSQLNumericRelationshipIntersect(const REDAStringSQLTerm *a,
                                                 const REDAStringSQLTerm *b)
{
    if (a == nullptr || b == nullptr) return 1;
    const char *values[4] = {a->value, a->opcode == REDA_STRING_SQL_OP_BETWEEN ? a->value2 : "",
                             b->value, b->opcode == REDA_STRING_SQL_OP_BETWEEN ? b->value2 : ""};
    bool floating = false;
    for (const char *v : values) {
        int isFloating = 0;
        if (v == nullptr || !REDAString_isNumeric(v, &isFloating)) return 1;
        if (isFloating) floating = true;
    }
    if (a->opcode < 0 || a->opcode > REDA_STRING_SQL_OP_BETWEEN ||
        b->opcode < 0 || b->opcode > REDA_STRING_SQL_OP_BETWEEN) {
        JIXLog_logWithContext(REDALog_g_instrumentationMask, REDALog_g_submoduleMask,
                              JIX_LOG_BIT_EXCEPTION, kSub, "REDAString_hasPatternsOnly",
                              &JIX_LOG_ANY_FAILURE_s,
                              floating ? "FloatingPoint Comparison Intersection Logic Error"
                                       : "Integer Comparison Intersection Logic Error");
        return 1;
    }
    if (floating) {
        double v[4];
        for (int i = 0; i < 4; ++i) v[i] = std::strtod(values[i], nullptr);
        return relationsIntersect(a->opcode, v[0], v[1], b->opcode, v[2], v[3]) ? 1 : 0;
    }
    long long v[4];
    for (int i = 0; i < 4; ++i) {
        /* A value past the 64-bit range would be clamped to its end and
         * compare equal to any other past that end: it cannot be judged.
         * Filter integers are decimal (a hexadecimal one is not numeric
         * above): "010" is ten and "09" nine, not an octal eight and a
         * zero cut short, which would call intersecting filters disjoint. */
        errno = 0;
        v[i] = std::strtoll(values[i], nullptr, 10);
        if (errno == ERANGE) return 1;
    }
    return relationsIntersect(a->opcode, v[0], v[1], b->opcode, v[2], v[3]) ? 1 : 0;
}

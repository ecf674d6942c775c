/* REDAString: the string toolbox of the core. Shell-style pattern matching
 * with flags (partition names, topic filters, allow and deny lists), the test
 * whether two patterns can match a common name, element-wise matching of
 * separated lists, a small parser of SQL-like filter expressions that decides
 * whether two content filters can select a common sample, nearest-name
 * search, case-insensitive comparison, number conversion and print helpers.
 * Layer: datastruct. Threads: every operation works on its arguments only
 * and may be called from any thread; a parsed tree belongs to one thread at a
 * time. Pattern matching takes time linear in the name times the pattern
 * (never exponential: patterns arrive from remote participants). */
#ifndef DATASTRUCT_STRING_H
#define DATASTRUCT_STRING_H

#include <cstddef>
#include <cstdint>

/* Pattern flags (bits of an int). */
constexpr int REDA_STRING_FNM_NOESCAPE = 0x01;    /* '\' is an ordinary character */
constexpr int REDA_STRING_FNM_PATHNAME = 0x02;    /* '*', '?', sets never match the separator */
constexpr int REDA_STRING_FNM_PERIOD = 0x04;      /* a leading period must be matched literally */
constexpr int REDA_STRING_FNM_LEADING_DIR = 0x08; /* a match may stop at a separator */
constexpr int REDA_STRING_FNM_CASEFOLD = 0x10;    /* letters compare as lower case */
constexpr int REDA_STRING_FNM_DOT_SEPARATOR = 0x20; /* separator '.' (only with PATHNAME, without PERIOD) */

/* Results of REDAString_fnmatch. */
constexpr int REDA_STRING_FNM_MATCH = 0;
constexpr int REDA_STRING_FNM_NOMATCH = 1;

/* Longest list element the list functions compare; longer ones are cut. */
constexpr int REDA_STRING_LIST_ELEMENT_MAX = 255;

/* Operator codes of filter terms. */
constexpr int REDA_STRING_SQL_OP_EQUAL = 0;         /* "=" */
constexpr int REDA_STRING_SQL_OP_NOT_EQUAL = 1;     /* "<>" */
constexpr int REDA_STRING_SQL_OP_GREATER = 2;       /* ">" */
constexpr int REDA_STRING_SQL_OP_LESS = 3;          /* "<" */
constexpr int REDA_STRING_SQL_OP_GREATER_EQUAL = 4; /* ">=" */
constexpr int REDA_STRING_SQL_OP_LESS_EQUAL = 5;    /* "<=" */
constexpr int REDA_STRING_SQL_OP_BETWEEN = 6;       /* "BETWEEN" */
constexpr int REDA_STRING_SQL_OP_MATCH = 7;         /* "MATCH" */

/* One term "field op value [AND value2]" of a filter alternative. The strings
 * are owned by the term unless borrowed is set (a copy made while
 * distributing AND over a parenthesised OR; the term it copies owns them). */
struct REDAStringSQLTerm {
    char *fieldName;          /* field the term tests */
    int opcode;               /* REDA_STRING_SQL_OP_* */
    char *value;              /* value text (parameters substituted) */
    char *value2;             /* second value of BETWEEN, else NULL */
    int borrowed;             /* 1: the strings belong to another term */
    REDAStringSQLTerm *next;  /* next term of the alternative (owned) */
};

/* One alternative: the AND of its terms. */
struct REDAStringSQLAlternative {
    REDAStringSQLTerm *terms;        /* first term (owned) */
    REDAStringSQLAlternative *next;  /* next alternative (owned) */
};

/* A parsed filter in disjunctive form: the OR of its alternatives; no
 * alternative means the filter selects everything. Initialize to {NULL};
 * owned by the caller, released with REDAString_freeSQLExpressionTree. */
struct REDAStringSQLExpressionTree {
    REDAStringSQLAlternative *alternatives; /* first alternative (owned) */
};

/* Parameters of a filter expression. Borrowed by the parser. */
struct REDAStringSQLParameterList {
    const char *parameters; /* the texts as consecutive NUL-terminated strings */
    int32_t count;          /* number of texts */
};

/* ------------------------------------------------------------------------
 * Pattern matching */

/* Matches name against the shell pattern under flags (REDA_STRING_FNM_*).
 * Returns: 0 when name matches, 1 otherwise (also for a NULL argument). */
int REDAString_fnmatch(const char *pattern, const char *name, int flags);

/* Tests character c against the bracket set whose text starts after '['.
 * Returns: 1 the set contains c (*end after its ']'), 0 it does not or it
 * holds the separator under PATHNAME, -1 it has no closing ']'. */
int REDAString_rangematch(const char *set, char c, int flags,
                          const char **end);

/* Returns: 1 when text holds an unescaped '[', '*', '?' or '!', else 0;
 * NULL logs and gives 0. */
int REDAString_isPattern(const char *text);

/* Compares two names of which either may be a pattern.
 * Returns: 0 when they match (strcmp for two plain names, fnmatch with no
 * flags for one pattern), -1 for two patterns, else non-zero. */
int REDAString_matchPattern(const char *a, const char *b);

/* Returns: REDAString_fnmatch(pattern, name, *flags) when pattern is a
 * pattern, else strcmp(name, pattern). flags NULL means 0. */
int REDAString_matchPattern_withFlags(const char *name, const char *pattern,
                                      const int *flags);

/* Returns: strcmp(a, b); the third argument is ignored. */
int REDAString_compare(const char *a, const char *b, const void *ignored);

/* Returns: 0 when the patterns a and b can match a common name, 1 when
 * they cannot. flags NULL means 0. */
int REDAString_isCommonPattern(const char *a, const char *b,
                               const int *flags);

/* Compares the current tokens of x and y from their ends backwards.
 * Returns: 0 compatible, 1 incompatible. */
int REDAString_matchTokenSuffix(const char *x, const char *y, int flags);

/* Tests whether the bracket sets at *a and *b (each at its '[') share a
 * character. Returns: 1 when they do, else 0. OUT: on success both pointers
 * stand after their ']'. */
int REDAString_rangeIntersect(const char **a, const char **b, int flags);

/* ------------------------------------------------------------------------
 * Lists of elements separated by separator (elements cut to 255 characters;
 * a single quote at the start of a list and at the end of an element is
 * dropped). A NULL list has no element. */

/* Returns: 1 when some elements of A and B match (REDAString_matchPattern). */
int REDAString_hasMatchingElement(const char *listA, const char *listB,
                                  char separator);
/* Returns: 1 when some element of A matches some element (pattern) of B
 * under flags (REDAString_matchPattern_withFlags). */
int REDAString_hasMatchingElementX(const char *listA, const char *listB,
                                   char separator, const int *flags);
/* Returns: 1 when A and B share an element (plain equality). */
int REDAString_hasCommonElement(const char *listA, const char *listB,
                                char separator);
/* Returns: 1 when some pattern of A and some pattern of B can match a
 * common name (REDAString_isCommonPattern). */
int REDAString_hasIntersectingPattern(const char *listA, const char *listB,
                                      char separator, const int *flags);
/* Returns: 1 when every element is a pattern (also for NULL), else 0. */
int REDAString_hasPatternsOnly(const char *list, char separator);

/* Measures the element at text. Returns: the text after the next separator,
 * or NULL when there is none. OUT: *length the element's length. */
const char *REDAString_getToken(int *length, const char *text, char separator);
/* Returns: the number of elements (0 for NULL or empty; a trailing separator
 * adds no empty element). */
int REDAString_getTokenCount(const char *text, char separator);
/* Returns: the text after the last c, or NULL when c does not occur. */
const char *REDAString_getLastToken(const char *text, char c);

/* ------------------------------------------------------------------------
 * Filter expressions */

/* Parses expression (tokens split by separator) into tree in disjunctive
 * form, substituting "%n" values from parameters.
 * Returns: 1, or 0 (logged) on a syntax error or when distributing AND over
 * parenthesised ORs would make the tree hold more than 4096 terms, with tree
 * left empty. Requires: tree empty. Ownership: free with
 * REDAString_freeSQLExpressionTree; parameters are borrowed. */
int REDAString_parseSQLExpression(REDAStringSQLExpressionTree *tree,
                                  const char *expression, char separator,
                                  const REDAStringSQLParameterList *parameters);

/* Releases everything in tree and leaves it empty. */
void REDAString_freeSQLExpressionTree(REDAStringSQLExpressionTree *tree);

/* Returns: 1 when some sample could pass both filters (also when either does
 * not parse), 0 when they are disjoint. filterB takes parametersB. */
int REDAString_hasIntersectingFilter(
    const char *filterA, const char *filterB, char separator,
    const REDAStringSQLParameterList *parametersB);

/* Returns: 1 when some number satisfies both numeric terms (also when a
 * value is not numeric), else 0. */
int REDAString_isSQLNumericRelationshipIntersect(const REDAStringSQLTerm *a,
                                                 const REDAStringSQLTerm *b);

/* Returns: 1 when text is a number (digits, at most one '.', one sign, one
 * exponent letter; "" counts), else 0. OUT: *isFloating 1 when it holds '.'
 * or an exponent (when isFloating is not NULL). */
int REDAString_isNumeric(const char *text, int *isFloating);

/* ------------------------------------------------------------------------
 * Other helpers */

/* Finds the candidate nearest to name by edit distance; candidates end at
 * the first empty string (or NULL).
 * Returns: 1 when a candidate equals name, else 0 (also on no memory,
 * logged). OUT: *bestIndex, *bestDistance of the nearest (-1 when none). */
int REDAString_validateName(int *bestIndex, int *bestDistance,
                            const char *name, const char *const *candidates,
                            int caseSensitive);

/* Returns: the difference of the upper-case forms of the first characters
 * that differ ignoring case (0 when equal). */
int REDAString_iCompare(const char *a, const char *b);
/* The same over at most n characters (n <= 0: the whole strings). */
int REDAString_inCompare(const char *a, const char *b, int n);
/* Returns: the first case-insensitive occurrence of sought in text, NULL
 * when none; text itself when either is NULL or sought is empty. */
const char *REDAString_iFindSubString(const char *text, const char *sought);

/* Converts "1", "yes", "true" / "0", "no", "false" (any case).
 * Returns: 1 with *value set, else 0 with *value unchanged. */
int REDAString_strToBoolean(const char *text, int *value);
/* Converts text in base 0 (decimal, 0x hex, 0 octal).
 * Returns: 1, or 0 (value unchanged) for NULL, no digit or a value outside
 * int. */
int REDAString_strToLong(const char *text, int *value);
/* Converts decimal text. Returns: 1, or 0 (value unchanged) when nothing
 * was read or the value exceeds 0xFFFF (negative text included). */
int REDAString_strToUnsignedShort(const char *text, unsigned short *value);
/* Converts decimal text. Returns: 1, or 0 (value unchanged) for NULL, no
 * digit, negative text or a value above 0xFFFFFFFF. */
int REDAString_strToUnsignedLong(const char *text, uint32_t *value);

/* Returns: a new copy of text (string kind), or NULL for NULL or no memory.
 * Ownership: the caller frees it with JIXOsapiHeap_freeString. */
char *REDAString_duplicate(const char *text);
/* Resizes *target to hold text and copies it; text NULL frees *target and
 * sets it NULL. Returns: *target (NULL for target NULL, text NULL or no
 * memory, *target then unchanged). Ownership: *target is a heap string. */
char *REDAString_replace(char **target, const char *text);

/* Removes trailing white space of text in place. */
void REDAString_trimEnd(char *text);
/* Returns: non-zero when c is white space (the C library's class). */
int REDAString_isspace(char c);

/* Print n blanks / n indentation steps of three blanks / "0x" and each of n
 * bytes as "%.2x", through the debug printer. */
void REDAString_printSpace(int n);
void REDAString_printIndent(int n);
void REDAString_printBytes(const void *bytes, int n);

/* The OS layer's reentrant tokenizer (JIXOsapiUtility_strToken). */
char *REDAString_strToken(char *text, const char *delimiters, char **save);
/* Sets *save = text. */
void REDAString_strTokenSet(char *text, char **save);
/* Returns: text (or *save when text is NULL) after its leading delimiters. */
char *REDAString_strTokenNext(char *text, const char *delimiters, char **save);

#endif

/* Internal to the TypeObject comparisons (member views, equality and
 * assignability): the bound on their recursion. Not for other modules.
 * Layer: cdr. Threads: the guard's stack is per thread, so comparisons on
 * several threads do not see each other's pairs. */
#ifndef CDR_TYPEOBJECTCOMPAREIMPL_H
#define CDR_TYPEOBJECTCOMPAREIMPL_H

#include <cstdint>

/* Which comparison a pair is under: the same two elements may be compared
 * for equality inside an assignability test without that being a cycle. */
enum JIXCdrTypeObjectComparisonKind {
    JIX_CDR_TYPE_OBJECT_COMPARE_EQUAL = 0,
    JIX_CDR_TYPE_OBJECT_COMPARE_ASSIGNABLE = 1
};

/* Deepest nesting of element comparisons one test may reach: twice the
 * nesting a received type code may have, so no legal type reaches it. */
constexpr int32_t JIX_CDR_TYPE_OBJECT_COMPARISON_MAX_DEPTH = 128;

/* Marks the pair (first, second) as under comparison for this thread while
 * the guard lives. ok() is false, after one error line under context, when
 * the same pair is already under the same comparison further out (types that
 * refer back to themselves through different type ids on the two sides) or
 * when the nesting passes JIX_CDR_TYPE_OBJECT_COMPARISON_MAX_DEPTH; the
 * caller then answers "not equal" / "not assignable". */
class JIXCdrTypeObjectComparisonGuard {
public:
    JIXCdrTypeObjectComparisonGuard(const void *first, const void *second,
                                    JIXCdrTypeObjectComparisonKind kind, const char *context);
    ~JIXCdrTypeObjectComparisonGuard();
    JIXCdrTypeObjectComparisonGuard(const JIXCdrTypeObjectComparisonGuard &) = delete;
    JIXCdrTypeObjectComparisonGuard &operator=(const JIXCdrTypeObjectComparisonGuard &) = delete;

    bool ok() const { return pushed_; }

private:
    bool pushed_;
};

#endif

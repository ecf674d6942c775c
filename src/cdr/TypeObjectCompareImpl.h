/* Internal to the TypeObject comparisons (member views, equality and
 * assignability): the bound on their recursion and the answers remembered
 * within one top-level comparison. Not for other modules.
 * Layer: cdr. Threads: the guard's stack and answers are per thread, so
 * comparisons on several threads do not see each other's pairs. */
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
 * the guard lives, and remembers the answers found within one top-level
 * comparison (a guard made while no other is alive begins one).
 * answered() is true when the same pair, under the same comparison and
 * variant, was already decided within the current top-level comparison: the
 * caller returns answer() at once, logging nothing (a pair met again logs
 * its lines once). Otherwise ok() is false, after one error line under
 * context, when the same pair is already under the same comparison further
 * out (types that refer back to themselves through different type ids on
 * the two sides) or when the nesting passes
 * JIX_CDR_TYPE_OBJECT_COMPARISON_MAX_DEPTH; the caller then answers "not
 * equal" / "not assignable". When ok(), the caller passes its answer through
 * remember(). variant holds whatever else the answer depends on (the log
 * flag, the in-key flag, the property's switches); it must be below 2^15. */
class JIXCdrTypeObjectComparisonGuard {
public:
    JIXCdrTypeObjectComparisonGuard(const void *first, const void *second,
                                    JIXCdrTypeObjectComparisonKind kind, uint32_t variant,
                                    const char *context);
    ~JIXCdrTypeObjectComparisonGuard();
    JIXCdrTypeObjectComparisonGuard(const JIXCdrTypeObjectComparisonGuard &) = delete;
    JIXCdrTypeObjectComparisonGuard &operator=(const JIXCdrTypeObjectComparisonGuard &) = delete;

    bool answered() const { return answered_; }
    int answer() const { return answer_; }
    bool ok() const { return pushed_; }
    /* Keeps result as the pair's answer for the rest of the top-level
     * comparison, until later answers need its place. Returns: result. */
    int remember(int result);

private:
    const void *first_;
    const void *second_;
    uint32_t key_; /* kind and variant */
    bool pushed_;
    bool answered_;
    int answer_;
};

#endif

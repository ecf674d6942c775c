/* JIX_INVARIANT: the one check of an internal invariant (a numbered rule of a
 * module's design notes), as opposed to a precondition on a caller's input,
 * which a public entry point logs and fails. Layer: platform.
 *
 * Live when JIX_INVARIANTS is defined (every Debug build, so the tests, and
 * any build configured with -DJIX_INVARIANTS=ON); compiled out otherwise,
 * the condition then not evaluated. A broken invariant logs
 * "!assert <condition> (<file>:<line>)" through the log core's message hook,
 * calls the assert hook JIXLog_onAssert and aborts: state that breaks a rule
 * of the design notes is not carried on with. Threads: any. */
#ifndef PLATFORM_INVARIANT_H
#define PLATFORM_INVARIANT_H

#include "platform/Log.h"

/* Reports a broken invariant and aborts. Never returns. */
[[noreturn]] void JIXInvariant_fail(const char *condition, const char *file,
                                    int line);

#ifdef JIX_INVARIANTS
#define JIX_INVARIANT(condition)                                           \
    ((condition) ? (void)0                                                 \
                 : JIXInvariant_fail(#condition, __FILE__, __LINE__))
#else
#define JIX_INVARIANT(condition) ((void)sizeof(!(condition)))
#endif

#endif

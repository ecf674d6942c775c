/* Branch and placement hints for the hot paths: a write, a received message,
 * the cursors under them. Layer: platform.
 *
 * The compiler lays out a function by guessing which way each branch goes;
 * on a send or receive path those guesses interleave the one common case
 * with every rare one (failures, multicast, batches, filters), so the common
 * case spreads over more instruction cache lines than it needs. The hints
 * say which way is common, so the rare blocks move out of the way (to the
 * end of the function or a separate cold section), and which functions run
 * on every message, so they sit together.
 *
 * - JIX_LIKELY(c) / JIX_UNLIKELY(c): c with the usual outcome stated; the
 *   value is c's truth (0 or 1).
 * - JIX_COLD: a function that runs only on a rare path (a failure, a log
 *   line); calls to it mark their path unlikely.
 * - JIX_HOT: a function that runs on every write or received message.
 *
 * Hints change no behaviour: only where code is placed. Threads: any. */
#ifndef PLATFORM_BRANCH_HINT_H
#define PLATFORM_BRANCH_HINT_H

#if defined(__GNUC__) || defined(__clang__)
#define JIX_LIKELY(c) __builtin_expect(!!(c), 1)
#define JIX_UNLIKELY(c) __builtin_expect(!!(c), 0)
#define JIX_COLD __attribute__((cold))
#define JIX_HOT __attribute__((hot))
#else
#define JIX_LIKELY(c) (!!(c))
#define JIX_UNLIKELY(c) (!!(c))
#define JIX_COLD
#define JIX_HOT
#endif

#endif

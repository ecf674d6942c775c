/* RUZUZAContextStack: the activity context of one thread, a bounded stack of
 * entries (an entity, an operation) whose texts are joined by "|" into a
 * context text such as "D0000|Participant(1C1)|CREATE Topic". The text is
 * kept in a 256-character cache extended only for entries not yet formatted,
 * so prefixing every log line with it costs no formatting in the common case.
 * Layer: datastruct. Threads: a stack belongs to one thread (the logger keeps
 * one per worker); no lock. */
#ifndef DATASTRUCT_CONTEXTSTACK_H
#define DATASTRUCT_CONTEXTSTACK_H

#include "platform/Log.h"

#include <cstdint>

constexpr int RUZUZA_CONTEXT_STACK_CAPACITY_DEFAULT = 32; /* entries */
constexpr int RUZUZA_CONTEXT_STACK_CACHE_SIZE = 256;      /* NUL included */

/* One pushed activity. The record and the text are borrowed: they must stay
 * valid until the entry is popped. */
struct RUZUZAContextEntry {
    const JIXLogMessageRecord *record; /* its format describes the activity */
    int32_t intArgument;               /* argument of the format */
    const char *textArgument;          /* argument of the format, or NULL */
    int32_t textEnd;                   /* end of this entry's text in the
                                          cache; valid once formatted */
};

/* The stack. Laid out by its owner (embedded in the logger's device
 * manager, or on a caller's stack); initialized with _init. */
struct RUZUZAContextStack {
    RUZUZAContextEntry *entries; /* owned heap array of capacity entries */
    int32_t capacity;            /* most entries */
    int32_t count;               /* entries pushed */
    int32_t formattedCount;      /* bottom entries whose text is cached */
    int32_t cacheLength;         /* characters in cache */
    char cache[RUZUZA_CONTEXT_STACK_CACHE_SIZE]; /* joined texts, NUL ended */
};

/* Initializes stack for capacity entries (0 or less: 32).
 * Returns: 1, or 0 (logged by the heap) when the entries cannot be had; the
 * stack then holds nothing to finalize. */
int RUZUZAContextStack_init(RUZUZAContextStack *stack, int capacity);

/* Frees the entries of stack; an empty or zeroed stack is accepted. */
void RUZUZAContextStack_finalize(RUZUZAContextStack *stack);

/* Pushes {record, intArgument, textArgument}.
 * Returns: 1, or 0 when the stack is full or record is NULL.
 * Ownership: record and textArgument are borrowed until the entry is popped. */
int RUZUZAContextStack_push(RUZUZAContextStack *stack,
                            const JIXLogMessageRecord *record,
                            int intArgument, const char *textArgument);

/* Removes the top entry and cuts the cached text back to the entries left.
 * Returns: the removed entry (valid until the next push), or NULL when empty. */
const RUZUZAContextEntry *RUZUZAContextStack_pop(RUZUZAContextStack *stack);

/* Returns: the top entry, or NULL when empty. */
const RUZUZAContextEntry *RUZUZAContextStack_peek(
    const RUZUZAContextStack *stack);

/* Pops the top entry when its record's code equals record's (any entry for
 * a NULL record).
 * Returns: 1 when popped; 0 when the stack is empty or the codes differ (the
 * stack is unchanged). */
int RUZUZAContextStack_leave(RUZUZAContextStack *stack,
                             const JIXLogMessageRecord *record);

/* Returns: the first entry whose record has code, searching from the bottom
 * (fromBottom non-zero) or from the top; NULL when none. */
const RUZUZAContextEntry *RUZUZAContextStack_find(
    const RUZUZAContextStack *stack, int code, int fromBottom);

/* Formats the entries not yet cached and copies the context text into dest:
 * whole when it fits in size - 1 characters, otherwise ".." followed by the
 * size - 3 characters that precede the text's last two. dest always ends
 * with a NUL when size > 0 (dest may be NULL with size 0).
 * Returns: the length of the full context text. */
int RUZUZAContextStack_getString(RUZUZAContextStack *stack, char *dest,
                                 int size);

/* Returns: the number of entries pushed. */
inline int RUZUZAContextStack_getCount(const RUZUZAContextStack *stack)
{
    return stack->count;
}

#endif

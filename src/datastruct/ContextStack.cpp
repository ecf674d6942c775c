/* The activity context stack.
 *
 * Design notes
 *  1. entries[0 .. formattedCount) have their texts in cache, joined by "|";
 *     entries[i].textEnd is where entry i's text ends, so
 *     cacheLength == entries[formattedCount - 1].textEnd (0 when none).
 *  2. formattedCount <= count: a push formats nothing; getString formats the
 *     entries above formattedCount; a pop cuts the cache back to the end of
 *     the entry that becomes the top.
 *  3. cacheLength <= 255: a text that does not fit is cut there, and the
 *     entries above it add nothing more. */
#include "datastruct/ContextStack.h"

#include "platform/Heap.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kCacheMax = RUZUZA_CONTEXT_STACK_CACHE_SIZE - 1;

/* Returns: true when the first conversion of format takes a pointer (text
 * or "p"), so the text argument goes first. Flags, widths and precisions
 * between '%' and the conversion are skipped; "%%" is no conversion. */
bool textArgumentFirst(const char *format)
{
    for (const char *p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p != '\0' && std::strchr("0123456789-+ #.", *p) != nullptr) ++p;
        return *p == 's' || *p == 'S' || *p == 'p';
    }
    return false;
}

/* Appends text at the end of the cache, keeping it within kCacheMax. */
void appendToCache(RUZUZAContextStack *stack, const char *text)
{
    int room = kCacheMax - stack->cacheLength;
    int n = static_cast<int>(std::strlen(text));
    if (n > room) n = room;
    if (n <= 0) return;
    std::memcpy(stack->cache + stack->cacheLength, text, static_cast<size_t>(n));
    stack->cacheLength += n;
    stack->cache[stack->cacheLength] = '\0';
}

/* Formats entries[formattedCount .. count) into the cache (note 2). */
void formatPending(RUZUZAContextStack *stack)
{
    while (stack->formattedCount < stack->count) {
        RUZUZAContextEntry *entry = &stack->entries[stack->formattedCount];
        if (stack->formattedCount > 0) appendToCache(stack, "|");
        char piece[RUZUZA_CONTEXT_STACK_CACHE_SIZE];
        piece[0] = '\0';
        const char *format = entry->record->format;
        if (format != nullptr) {
            const char *text =
                entry->textArgument != nullptr ? entry->textArgument : "";
            if (textArgumentFirst(format)) {
                std::snprintf(piece, sizeof piece, format, text,
                              entry->intArgument);
            } else {
                std::snprintf(piece, sizeof piece, format, entry->intArgument,
                              text);
            }
        }
        appendToCache(stack, piece);
        entry->textEnd = stack->cacheLength;
        ++stack->formattedCount;
    }
}

}  // namespace

int RUZUZAContextStack_init(RUZUZAContextStack *stack, int capacity)
{
    if (capacity <= 0) capacity = RUZUZA_CONTEXT_STACK_CAPACITY_DEFAULT;
    std::memset(stack, 0, sizeof *stack);
    RUZUZAContextEntry *entries = nullptr;
    if (JIXOsapiHeap_allocateArray(&entries, capacity, RUZUZAContextEntry) ==
        nullptr) {
        return 0;
    }
    stack->entries = entries;
    stack->capacity = capacity;
    return 1;
}

void RUZUZAContextStack_finalize(RUZUZAContextStack *stack)
{
    if (stack->entries != nullptr) JIXOsapiHeap_freeArray(stack->entries);
    std::memset(stack, 0, sizeof *stack);
}

int RUZUZAContextStack_push(RUZUZAContextStack *stack,
                            const JIXLogMessageRecord *record,
                            int intArgument, const char *textArgument)
{
    if (record == nullptr || stack->count >= stack->capacity) return 0;
    RUZUZAContextEntry *entry = &stack->entries[stack->count];
    entry->record = record;
    entry->intArgument = intArgument;
    entry->textArgument = textArgument;
    entry->textEnd = 0;
    ++stack->count;
    return 1;
}

const RUZUZAContextEntry *RUZUZAContextStack_pop(RUZUZAContextStack *stack)
{
    if (stack->count == 0) return nullptr;
    --stack->count;
    if (stack->formattedCount > stack->count) {
        stack->formattedCount = stack->count;
        stack->cacheLength = stack->count > 0
                                 ? stack->entries[stack->count - 1].textEnd
                                 : 0;
        stack->cache[stack->cacheLength] = '\0';
    }
    return &stack->entries[stack->count];
}

const RUZUZAContextEntry *RUZUZAContextStack_peek(
    const RUZUZAContextStack *stack)
{
    return stack->count > 0 ? &stack->entries[stack->count - 1] : nullptr;
}

int RUZUZAContextStack_leave(RUZUZAContextStack *stack,
                             const JIXLogMessageRecord *record)
{
    const RUZUZAContextEntry *top = RUZUZAContextStack_peek(stack);
    if (top == nullptr) return 0;
    if (record != nullptr && top->record->code != record->code) return 0;
    RUZUZAContextStack_pop(stack);
    return 1;
}

const RUZUZAContextEntry *RUZUZAContextStack_find(
    const RUZUZAContextStack *stack, int code, int fromBottom)
{
    for (int i = 0; i < stack->count; ++i) {
        const int at = fromBottom ? i : stack->count - 1 - i;
        if (stack->entries[at].record->code == static_cast<uint32_t>(code)) {
            return &stack->entries[at];
        }
    }
    return nullptr;
}

int RUZUZAContextStack_getString(RUZUZAContextStack *stack, char *dest,
                                 int size)
{
    formatPending(stack);
    const int length = stack->cacheLength;
    if (dest == nullptr || size <= 0) return length;
    if (length <= size - 1) {
        std::memcpy(dest, stack->cache, static_cast<size_t>(length) + 1);
    } else if (size < 3) {
        /* No room for the ".." marker and any text: as many dots as fit. */
        std::memset(dest, '.', static_cast<size_t>(size - 1));
        dest[size - 1] = '\0';
    } else {
        const int keep = size - 3;
        dest[0] = '.';
        dest[1] = '.';
        std::memcpy(dest + 2, stack->cache + (length - 2 - keep),
                    static_cast<size_t>(keep));
        dest[size - 1] = '\0';
    }
    return length;
}

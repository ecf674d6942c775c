/* Query conditions of readers (PsQueryCondition.h).
 *
 * Invariants:
 * 1. A slot is in use (its bit in slotMask, counted in slotCount) exactly
 *    while useCount > 0; its filter node is then in the reader's
 *    queryFilters and, when the reader is enabled, its filter in every
 *    queue of the reader.
 * 2. A condition whose slot is NULL (a failed parameter change) takes part
 *    in no trigger walk and in no slot bookkeeping.
 * 3. A slot's trigger union is the OR of the bits of the conditions on it. */
#include "presentation/PsQueryCondition.h"

#include "presentation/ContentFilteredTopicImpl.h"
#include "presentation/CstReaderCollator.h"
#include "presentation/PsReaderQueue.h"

#include "platform/Heap.h"

#include <cstring>

// Lets a reader's query conditions select samples by content, with conditions of equal filter
// sharing one compiled slot in a block kept on the reader's record. takeFilterEA finds or builds
// the slot, linkEA lists the condition and gives a new slot to the queues, and deletion undoes
// both, freeing the slot with its last user. The queues evaluate samples by calling back through
// the slot, and the states they report reach the conditions through one trigger record per slot.
// The EA functions expect the record already open; the parameter setter and the listing calls open
// it themselves.
const char *const PRES_QUERY_CONDITION_SPECIAL_TEST_FILTER = "PRESSpecialTestFilter";

namespace {

// Only the address of this variable is used; its value is not read here.
int g_dummyHandle;

const char *const MAXIMUM_TEXT = "QueryConditionContentFilterCount maximum";

}  // namespace

void *const PRESPsReader_QueryConditionDummyHandle = &g_dummyHandle;

// Maps a single set bit, taken modulo 37, to its bit number. The 32 powers of two below 2^32 leave
// different remainders modulo 37, so no two share an entry, and the entries holding -1 are
// remainders that no such power gives. For example 64 % 37 is 27, and entry 27 holds 6.
const int32_t PRESPsReaderBitToIndex[37] = {-1, 0,  1,  26, 2,  23, 27, -1, 3,  16, 24, 30, 28,
                                            11, -1, 13, 4,  7,  17, -1, 25, 22, 31, 15, 29, 10,
                                            12, 6,  -1, 21, 14, 9,  5,  20, 8,  19, 18};

// Ignores expression and parameters and reports success, so a slot with the special test filter
// gets through compileSlot whatever its text is.
void *PRESPsReader_QueryConditionDummyCompile(int32_t, void *, const char *, const char **, int32_t,
                                              void *, const char *, void *, int32_t *errorCode)
{
    if (errorCode != nullptr) *errorCode = 0;
    return PRESPsReader_QueryConditionDummyHandle;
}
// Accepts each sample. takeFunctions installs it both for samples in memory and for serialized
// ones, which works because it looks at none of its arguments.
int PRESPsReader_QueryConditionDummyEvaluate(int32_t, void *, void *, const void *, const void *)
{
    return 1;
}
int PRESPsReader_QueryConditionDummyQuery(int32_t, void *, void *, void *) { return 0; }
void PRESPsReader_QueryConditionDummyFinalize(int32_t, void *, void *) {}

// Finds the lowest clear bit without a loop. Adding 1 carries through the low set bits and stops
// at the first clear one: mask 0x7 gives 0x8 & ~0x7 = 0x8, and entry 8 of the table is 3.
int32_t PRESQueryCondition_lowestFreeSlot(uint32_t mask)
{
    const uint32_t free = (mask + 1u) & ~mask; /* the lowest clear bit alone */
    // A full mask wraps to 0 when 1 is added, which is defined for unsigned values, so no bit
    // remains and -1 is returned.
    if (free == 0) return -1;
    return PRESPsReaderBitToIndex[free % 37u];
}

namespace {

// NULL until ensureBlock has run for this reader, and again after releaseBlockWhenEmpty, so
// callers test the result unless a linked condition proves that the block exists.
PRESPsReaderQueryConditions *blockOf(const PRESPsServiceReaderRW *record)
{
    return static_cast<PRESPsReaderQueryConditions *>(record->created.queryConditionSlots);
}

// The cast holds only while the list node sits at the very start of the condition, so node has to
// stay the first member of the read condition, and read the first member of the query condition.
PRESQueryCondition *conditionOf(REDAInlineListNode *n)
{
    return reinterpret_cast<PRESQueryCondition *>(n);
}

// Drops the mask bits that play no part in triggering and narrows the rest to the 16 bits that the
// trigger records are compared in.
uint16_t triggerBits(PRESReadConditionStateMask bits)
{
    return static_cast<uint16_t>(bits & PRES_READ_CONDITION_TRIGGER_BITS);
}

// The object id of the reader's GUID decides which of the two queue types the record's untyped
// queue pointers refer to, so the casts in addToQueues and removeFromQueues depend on it.
bool keylessRecord(const PRESPsServiceReaderRW *record)
{
    return PRESPsService_isKeylessQueueKind(record->reader.guid.objectId) != 0;
}

void logWarning(const char *context, const JIXLogMessageRecord *message, const char *what)
{
    PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, context, message, what);
}

/* The block of the record, made on first use. Returns: it, or NULL. */
PRESPsReaderQueryConditions *ensureBlock(PRESPsServiceReaderRW *record, const char *context)
{
    PRESPsReaderQueryConditions *b = blockOf(record);
    if (b != nullptr) return b;
    if (JIXOsapiHeap_allocateStructure(&b, PRESPsReaderQueryConditions) == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_CREATION_FAILURE_s, "query condition slots");
        return nullptr;
    }
    // Zeroing leaves the slot mask and both counts at 0, which is the empty state
    // releaseBlockWhenEmpty tests for.
    std::memset(b, 0, sizeof *b);
    REDAInlineList_init(&b->conditions);
    // A negative limit, or one above the array size, means the whole array; other values are taken
    // as they are. A limit of 0 leaves no usable slot, so each new filter is then turned down by
    // the count test in takeFilterEA.
    const int32_t limit = record->qos.readerResourceLimits.maxQueryConditionFilters;
    b->maxSlots = limit < 0 || limit > PRES_QUERY_CONDITION_SLOTS_MAX
                      ? PRES_QUERY_CONDITION_SLOTS_MAX
                      : limit;
    for (int32_t i = 0; i < PRES_QUERY_CONDITION_SLOTS_MAX; ++i) b->slot[i].index = i;
    record->created.queryConditionSlots = b;
    record->created.queryConditionSlotCount = b->maxSlots;
    return b;
}

// The block stays while a condition is listed, even one without a slot, because the list head
// lives inside it. Once this has run, a block pointer held by the caller may dangle and has to be
// fetched again with blockOf.
void releaseBlockWhenEmpty(PRESPsServiceReaderRW *record)
{
    PRESPsReaderQueryConditions *b = blockOf(record);
    if (b == nullptr || b->count != 0 || b->slotMask != 0) return;
    JIXOsapiHeap_freeStructure(b);
    record->created.queryConditionSlots = nullptr;
    record->created.queryConditionSlotCount = 0;
}

/* The slots the reader may use, as a mask of the others (so the lowest
 * free slot is one below the maximum). */
uint32_t unusable(const PRESPsReaderQueryConditions *b)
{
    // A shift by 32 would be undefined for a 32-bit value, so that case is answered apart. With a
    // maximum of 4 the result is ~0xF = 0xFFFFFFF0, which marks slots 4 to 31 as taken.
    return b->maxSlots >= 32 ? 0u : ~((1u << b->maxSlots) - 1u);
}

// NULL text is copied as a string of length 0, so a NULL result means only that the allocation
// failed.
char *copyText(const char *text)
{
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    char *copy = nullptr;
    if (JIXOsapiHeap_allocateString(&copy, n) == nullptr) return nullptr;
    if (n > 0) std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// NULL is replaced before the call because strcmp must not be given a NULL pointer.
bool sameText(const char *a, const char *b)
{
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// Compares text and not meaning: two expressions that differ only in spacing count as different
// filters and take two slots. The parameter counts are compared before the loop so that it stays
// within both arrays; the order of the parameters matters.
bool sameFilter(const PRESPsQueryFilterSlot &s, const char *className, const char *expression,
                char *const *parameters, int32_t count)
{
    if (!sameText(s.className, className) || !sameText(s.expression, expression) ||
        s.parameterCount != count) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!sameText(s.parameters[i], parameters[i])) return false;
    }
    return true;
}

void freeParameters(char **parameters) { PRESQueryCondition_freeParameters(parameters); }

/* A copy of a parameter array in one aligned buffer (the pointers, then
 * the strings), or NULL when there is no memory for it. */
char **copyParameters(char *const *parameters, int32_t count)
{
    // Room for the pointers and for each string with its terminator. With 8-byte pointers, the
    // parameters 10 and abc need 16 + 3 + 4 = 23 bytes.
    size_t size = static_cast<size_t>(count) * sizeof(char *);
    for (int32_t i = 0; i < count; ++i) size += std::strlen(parameters[i]) + 1;
    char **copy = nullptr;
    // An empty array still asks for one byte, so that a NULL result can only mean lack of memory.
    // Holding everything in one buffer lets PRESQueryCondition_freeParameters release pointers and
    // strings with a single call.
    if (JIXOsapiHeap_allocateBufferAligned(&copy, size > 0 ? size : 1, 8) == nullptr) {
        return nullptr;
    }
    char *text = reinterpret_cast<char *>(copy + count);
    for (int32_t i = 0; i < count; ++i) {
        const size_t length = std::strlen(parameters[i]) + 1;
        std::memcpy(text, parameters[i], length);
        copy[i] = text;
        text += length;
    }
    return copy;
}

/* The queues' view of a slot's filter. */
int evaluateSample(void *filterValue, void *parameter, void *compileData, const void *sample,
                   const PRESFilterSampleInfo *info)
{
    // The filterValue a queue hands back is the slot itself, set in fillFilterNode. The slot
    // supplies the filter type's own function and first argument, so it must keep its address as
    // long as a queue holds the filter.
    const auto *s = static_cast<const PRESPsQueryFilterSlot *>(filterValue);
    return s->evaluate(s->first, parameter, compileData, sample, info);
}
int evaluateSerialized(void *filterValue, void *parameter, void *compileData, JIXCdrStream *stream,
                       const PRESFilterSampleInfo *info)
{
    const auto *s = static_cast<const PRESPsQueryFilterSlot *>(filterValue);
    return s->evaluateOnSerialized(s->first, parameter, compileData, stream, info);
}

/* Calls visit(queue) for the reader's queue and each live topic query's. */
template <typename Visit>
void forEachQueue(PRESPsServiceReaderRW *record, Visit visit)
{
    // The reader's own queue comes first, then the topic query queues in list order. Retired
    // entries are passed over, and the walk ends at the first entry that is not retired but has no
    // queue.
    if (record->queue != nullptr) visit(record->queue);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&record->topicQueryQueues); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const auto *t = reinterpret_cast<const PRESPsReaderTopicQueryQueue *>(n);
        if (t->retired) continue;
        if (t->queue == nullptr) break;
        visit(t->queue);
    }
}

/* Registers the slot's filter with every queue of the enabled reader and
 * stores the slot's state. Returns: true, or false when a queue refused
 * it or could not list its samples (logged; the queues after it are not
 * tried, and removeFromQueues takes it out of them all). */
bool addToQueues(PRESPsServiceReaderRW *record, PRESPsQueryFilterSlot *s)
{
    // Taken once for the whole walk, since all queues of a reader are of the same kind: plain
    // reader queues when keyless, collators when keyed.
    const bool keyless = keylessRecord(record);
    const PRESPsServiceQueryFilter &f = s->filter;
    uint32_t state = 0;
    bool ok = true;
    forEachQueue(record, [&](void *q) {
        if (!ok) return;
        PRESReaderQueueQueryConditionState changes;
        // Cleared for each queue, so the bits merged below come from this queue's answer and not
        // from the one before.
        std::memset(&changes, 0, sizeof changes);
        if (keyless) {
            ok = PRESPsReaderQueue_addQueryConditionFilter(
                     static_cast<PRESPsReaderQueue *>(q), f.slot, f.filterValue, f.compileData,
                     f.evaluate, f.evaluateSerialized, f.parameter, f.word,
                     f.evaluateSerializedFlag, &changes) != 0;
        } else {
            ok = PRESCstReaderCollator_addQueryConditionFilter(
                     static_cast<PRESCstReaderCollator *>(q), f.slot, f.filterValue, f.compileData,
                     f.evaluate, f.evaluateSerialized, f.parameter, f.word,
                     f.evaluateSerializedFlag, &changes) != 0;
        }
        // The slot's state is the OR over the queues: if the reader's queue reports 0x1 and a
        // topic query's queue 0x4, the slot holds 0x5. A bit is therefore set as soon as one queue
        // reports it.
        state |= changes.state[f.slot];
    });
    // After a refusal the state is stored as 0, so bits gathered from the queues that did accept
    // cannot trigger a condition.
    record->queryTrigger[s->index].state = ok ? triggerBits(state) : 0;
    return ok;
}

// Visits all the queues the walk reaches, also those that addToQueues did not get to after a
// refusal, so it serves both for normal removal and for undoing a partial registration.
void removeFromQueues(PRESPsServiceReaderRW *record, const PRESPsQueryFilterSlot *s)
{
    const bool keyless = keylessRecord(record);
    forEachQueue(record, [&](void *q) {
        if (keyless) {
            PRESPsReaderQueue_removeQueryConditionFilter(static_cast<PRESPsReaderQueue *>(q),
                                                         s->index);
        } else {
            PRESCstReaderCollator_removeQueryConditionFilter(
                static_cast<PRESCstReaderCollator *>(q), s->index);
        }
    });
}

/* Fills the filter node the queues are given from the compiled slot. */
void fillFilterNode(PRESPsQueryFilterSlot *s)
{
    // Copies the compiled data and the query result, so it has to run again whenever those change.
    // It also zeroes the list node, which must therefore be out of the reader's filter list at
    // that time; a linked node would lose its neighbours.
    PRESPsServiceQueryFilter &f = s->filter;
    std::memset(&f.node, 0, sizeof f.node);
    f.slot = s->index;
    f.filterValue = s;
    f.compileData = s->compiled;
    f.evaluate = evaluateSample;
    // Queues get the serialized wrapper only when the type offers such a function, because the
    // wrapper calls through the slot's pointer without testing it.
    f.evaluateSerialized = s->evaluateOnSerialized != nullptr ? evaluateSerialized : nullptr;
    f.parameter = s->filterObject;
    f.word = s->queryResult;
    f.evaluateSerializedFlag = s->evaluateOnSerialized != nullptr ? s->builtin : 0;
}

/* Takes the filter functions of className into the free slot s.
 * Returns: 1, or 0 (logged "content filter type %s is not registered"). */
int takeFunctions(PRESPsServiceReaderRW *record, PRESPsQueryFilterSlot *s, const char *className,
                  const char *context, REDAWorker *worker)
{
    // Set before any exit, so that releaseType finds nothing to give back for the test filter or
    // after a failed lookup.
    s->typeWR = REDA_WEAK_REFERENCE_INVALID;
    // The test filter is recognised by its name alone and never looked up in the participant, so
    // it works without a registered type and holds no type reference.
    if (std::strcmp(className, PRES_QUERY_CONDITION_SPECIAL_TEST_FILTER) == 0) {
        s->compile = PRESPsReader_QueryConditionDummyCompile;
        s->evaluate = PRESPsReader_QueryConditionDummyEvaluate;
        s->evaluateOnSerialized = PRESPsReader_QueryConditionDummyEvaluate;
        s->query = PRESPsReader_QueryConditionDummyQuery;
        s->finalize = PRESPsReader_QueryConditionDummyFinalize;
        s->filterObject = nullptr;
        s->builtin = 0;
        return 1;
    }
    PRESContentFilterTypeFunctions functions;
    std::memset(&functions, 0, sizeof functions);
    PRESParticipant *participant = record->reader.service->participant;
    // A successful lookup leaves a use of the type with the slot, named by typeWR. Each path that
    // drops the slot has to give it back through releaseType, or the type's count stays too high.
    if (participant == nullptr || !PRESParticipant_lookupContentFilterType(
                                      participant, className, &functions, &s->typeWR, 1, worker)) {
        s->typeWR = REDA_WEAK_REFERENCE_INVALID;
        PRESPsService_logError(context, &PRES_LOG_FILTER_TYPE_NOT_REGISTERED_s, className);
        return 0;
    }
    s->compile = functions.compile;
    s->evaluate = functions.evaluate;
    s->evaluateOnSerialized = functions.evaluateOnSerialized;
    s->query = functions.query;
    s->finalize = functions.finalize;
    s->filterObject = functions.filterObject;
    s->builtin = functions.isBuiltin;
    return 1;
}

/* Gives back the use of the slot's type. */
void releaseType(PRESPsServiceReaderRW *record, PRESPsQueryFilterSlot *s, REDAWorker *worker)
{
    // A NULL manager marks a slot that holds no use of a type. The reference is made invalid after
    // the release, so a second call does not lower the count twice.
    if (s->typeWR.manager == nullptr) return;
    PRESParticipant_updateReferenceCountContentFilterType(record->reader.service->participant,
                                                          &s->typeWR, -1, worker);
    s->typeWR = REDA_WEAK_REFERENCE_INVALID;
}

/* Compiles the slot with parameters. Returns: 0 with s->compiled set, or
 * the compile error (logged "content filter compile error %d"); a type
 * without a compile function counts as error -1. */
int32_t compileSlot(PRESPsServiceReaderRW *record, PRESPsQueryFilterSlot *s, char **parameters,
                    int32_t count, const char *context)
{
    // The parameter array stays the caller's here, on success as well as on error; useSlot is what
    // puts it into the slot. A reader without a type plugin compiles with NULL type code and NULL
    // type name.
    const PRESTypePlugin *plugin = record->typePlugin;
    int32_t error = 0;
    s->compiled =
        s->compile == nullptr
            ? nullptr
            : s->compile(s->first, s->filterObject, s->expression,
                         const_cast<const char **>(parameters), count,
                         plugin != nullptr
                             ? const_cast<void *>(static_cast<const void *>(plugin->typeCode))
                             : nullptr,
                         plugin != nullptr ? plugin->endpointTypeName : nullptr, nullptr, &error);
    if (s->compile == nullptr) error = -1;
    if (error != 0) {
        PRESPsService_logError(context, &PRES_LOG_CFT_COMPILE_ERROR_d, static_cast<int>(error));
        // Whatever the compile function returned along with an error is dropped, so
        // finalizeCompiled does not later treat it as valid compiled data.
        s->compiled = nullptr;
    }
    return error;
}

/* Finalizes the compiled filter of the slot. */
void finalizeCompiled(PRESPsQueryFilterSlot *s)
{
    // Clearing the pointer afterwards makes a repeated call harmless to the compiled data, which
    // matters when a slot finalized for new parameters is later freed.
    if (s->finalize != nullptr && s->compiled != nullptr) {
        s->finalize(s->first, s->filterObject, s->compiled);
    }
    s->compiled = nullptr;
}

/* Marks s used with its copies (already in place), use count 1 and a
 * zero trigger record. */
void useSlot(PRESPsServiceReaderRW *record, PRESPsReaderQueryConditions *b,
             PRESPsQueryFilterSlot *s, char **parameters, int32_t count)
{
    // The array itself is taken over, not copied: from here the slot owns it and freeSlot releases
    // it.
    s->parameters = parameters;
    s->parameterCount = count;
    s->useCount = 1;
    // The query function needs the compiled filter, so this follows compileSlot, and it precedes
    // fillFilterNode, which passes the result on to the queues. A type without a query function
    // gives 0.
    s->queryResult =
        s->query != nullptr ? s->query(s->first, s->filterObject, s->compiled, nullptr) : 0;
    fillFilterNode(s);
    REDAInlineList_addNodeToBackEA(&record->queryFilters, &s->filter.node);
    // Mask and count change together, here and in freeSlot. setQueryParameters relies on their
    // agreement when it takes a free index without testing for -1.
    b->slotMask |= 1u << s->index;
    ++b->slotCount;
    record->queryTrigger[s->index] = {0, 0, 0};
}

/* Frees a slot whose last user left: finalized, out of the queues (an
 * enabled reader), its copies and parameters freed, its type released. */
void freeSlot(PRESPsServiceReaderRW *record, PRESPsReaderQueryConditions *b,
              PRESPsQueryFilterSlot *s, REDAWorker *worker)
{
    // The queues hold pointers to the slot and its compiled data, so they drop the filter before
    // that data is finalized. A reader that is not enabled has not had the filter registered with
    // its queues.
    if (record->reader.state == PRES_PS_ENTITY_STATE_ENABLED) removeFromQueues(record, s);
    finalizeCompiled(s);
    REDAInlineList_removeNodeEA(&record->queryFilters, &s->filter.node);
    if (s->className != nullptr) JIXOsapiHeap_freeString(s->className);
    if (s->expression != nullptr) JIXOsapiHeap_freeString(s->expression);
    freeParameters(s->parameters);
    releaseType(record, s, worker);
    // The index is the slot's fixed place in the array and has to outlast the memset; a zeroed one
    // would make a later user of this slot act on the queues and the trigger record of slot 0.
    const int32_t index = s->index;
    std::memset(s, 0, sizeof *s);
    s->index = index;
    s->typeWR = REDA_WEAK_REFERENCE_INVALID;
    b->slotMask &= ~(1u << index);
    --b->slotCount;
    record->queryTrigger[index] = {0, 0, 0};
}

/* Prepares the free slot of index for className and expression: functions
 * and copies, not yet compiled. Returns: the slot, or NULL (logged; the
 * slot left free). */
PRESPsQueryFilterSlot *prepareSlot(PRESPsServiceReaderRW *record, PRESPsReaderQueryConditions *b,
                                   int32_t index, const char *className, const char *expression,
                                   const char *context, REDAWorker *worker)
{
    // Neither the mask nor the count is touched here. The slot becomes used only in useSlot, so a
    // failure needs to undo just the strings and the type reference.
    PRESPsQueryFilterSlot *s = &b->slot[index];
    std::memset(s, 0, sizeof *s);
    s->index = index;
    if (!takeFunctions(record, s, className, context, worker)) return nullptr;
    s->className = copyText(className);
    s->expression = copyText(expression);
    if (s->className == nullptr || s->expression == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_CREATION_FAILURE_s, "query filter");
        if (s->className != nullptr) JIXOsapiHeap_freeString(s->className);
        if (s->expression != nullptr) JIXOsapiHeap_freeString(s->expression);
        releaseType(record, s, worker);
        std::memset(s, 0, sizeof *s);
        s->index = index;
        return nullptr;
    }
    return s;
}

/* Undoes prepareSlot after a failed compile. */
void unprepareSlot(PRESPsServiceReaderRW *record, PRESPsQueryFilterSlot *s, REDAWorker *worker)
{
    // Both strings are present, as prepareSlot returns a slot only when both copies succeeded. The
    // parameters are left alone because the slot has not taken them yet.
    JIXOsapiHeap_freeString(s->className);
    JIXOsapiHeap_freeString(s->expression);
    releaseType(record, s, worker);
    const int32_t index = s->index;
    std::memset(s, 0, sizeof *s);
    s->index = index;
}

/* The union of the conditions on slot, and applied within it. */
void recomputeSlotUnion(PRESPsServiceReaderRW *record, PRESPsReaderQueryConditions *b,
                        int32_t index)
{
    // A leaving condition's bits cannot simply be cleared, since another condition on the slot may
    // want them too, so the union is rebuilt from the list. If 0x3 and 0x6 shared the slot, the
    // union was 0x7; with the second gone it is 0x3.
    uint16_t u = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&b->conditions); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const PRESQueryCondition *c = conditionOf(n);
        if (c->slot != nullptr && c->slot->index == index) u |= triggerBits(c->read.bits);
    }
    record->queryTrigger[index].unionBits = u;
    // Bits that no remaining condition asks for must not stay counted as applied: applied 0x5 with
    // the new union 0x3 leaves 0x1.
    record->queryTrigger[index].applied &= u;
}

/* Sets the condition when its bits meet its slot's state (an enabled
 * reader), counting the meeting bits as applied. */
void evaluateNow(PRESPsServiceReaderRW *record, PRESQueryCondition *c, REDAWorker *worker)
{
    // Samples may already be in the queues when a condition arrives, and their state bits are then
    // set with no further change to announce them. Checking here triggers the condition at once:
    // bits 0x6 against state 0x4 meet in 0x4.
    if (record->reader.state != PRES_PS_ENTITY_STATE_ENABLED || c->slot == nullptr) return;
    PRESPsReaderTrigger &t = record->queryTrigger[c->slot->index];
    const uint16_t meet = triggerBits(c->read.bits) & t.state;
    if (meet != 0) {
        PRESCondition_set_trigger_valueI(&c->read.base, PRES_CONDITION_TRIGGER_SET, worker);
        t.applied |= meet;
    }
}

bool ownedBy(const PRESQueryCondition *c, const PRESPsReader *reader)
{
    return c != nullptr && PRESReadCondition_isOwnedBy(&c->read, reader);
}

/* The filter slot a read with c uses: -1 for another reader's condition
 * or one left without a filter. */
int32_t slotOf(const PRESQueryCondition *c, bool owned)
{
    // Testing owned first also keeps a NULL condition from being read, because ownedBy is false
    // for NULL.
    return owned && c->slot != nullptr ? c->slot->index : -1;
}

/* Unlinks and frees a condition of the open record. Returns: 1, or 0 when
 * its wait sets could not be told (nothing changed). */
int deleteCondition(PRESPsServiceReaderRW *record, PRESQueryCondition *c, REDAWorker *worker)
{
    PRESPsReaderQueryConditions *b = blockOf(record);
    // Detaching comes first because it is the one step that can fail, and at this point the
    // condition is still listed and its slot still counted.
    if (!PRESCondition_detach(&c->read.base, worker)) return 0;
    PRESPsQueryFilterSlot *s = c->slot;
    // The condition leaves the list before the union is recomputed, otherwise its own bits would
    // be counted in again.
    REDAInlineList_removeNodeEA(&b->conditions, &c->read.node);
    --b->count;
    if (s != nullptr) {
        // The last user takes the slot with it, trigger record included. With users left, only the
        // union can have changed.
        if (--s->useCount == 0) {
            freeSlot(record, b, s, worker);
        } else {
            recomputeSlotUnion(record, b, s->index);
        }
    }
    PRESPsService *service = record->reader.service;
    // The condition is finalized before its memory goes back to the pool, and nothing reads it
    // after that. The slot pointer was fetched earlier for the same reason.
    PRESPsService_readConditionFinalize(service, &c->read.base, worker);
    REDAFastBufferPool_returnBuffer(service->queryConditionPool, c);
    __atomic_fetch_sub(&service->queryConditionCount, 1, __ATOMIC_RELAXED);
    // May free the block, so neither this function nor its callers may use b afterwards without
    // knowing that a condition or slot is left.
    releaseBlockWhenEmpty(record);
    return 1;
}

// Tells the shared trigger rule which listed conditions belong to the slot being updated. The cast
// relies on read being the first member of the query condition.
bool takesPart(const PRESReadCondition *c, int32_t slot)
{
    const auto *q = reinterpret_cast<const PRESQueryCondition *>(c);
    return q->slot != nullptr && q->slot->index == slot;
}

// A condition without a slot reports state 0, so no bit of it can meet a state and it has no part
// in the tagged wakeup.
uint16_t slotStateOf(const PRESReadCondition *c, const PRESPsServiceReaderRW *record)
{
    const auto *q = reinterpret_cast<const PRESQueryCondition *>(c);
    return q->slot != nullptr ? record->queryTrigger[q->slot->index].state : 0;
}

int updateTriggers(PRESPsServiceReaderRW *record, int32_t filterIndex, int delayed,
                   REDAWorker *worker)
{
    PRESPsReaderQueryConditions *b = blockOf(record);
    // The range is tested before the shift, because shifting by a negative index or by 32 and more
    // would be undefined.
    if (b == nullptr || filterIndex < 0 || filterIndex >= PRES_QUERY_CONDITION_SLOTS_MAX ||
        (b->slotMask & (1u << filterIndex)) == 0) {
        return 1; /* a slot no condition uses moves nothing */
    }
    PRESReadCondition_applyTriggerRuleI(&record->queryTrigger[filterIndex], &b->conditions,
                                        takesPart, filterIndex, delayed, worker);
    return 1;
}

}  // namespace

/* ========================================================================
 * Creation and deletion */

void PRESQueryCondition_freeParameters(char **parameters)
{
    if (parameters != nullptr) JIXOsapiHeap_freeBufferAligned(parameters);
}

// Returns a slot with one use already counted for the caller, which then passes it to linkEA
// together with made. The function takes over filter->parameters in all cases: kept by a new slot,
// freed when an equal filter is shared or when no slot can be had. A caller must not touch the
// array afterwards.
PRESPsQueryFilterSlot *PRESQueryCondition_takeFilterEA(PRESPsServiceReaderRW *record,
                                                       const PRESQueryConditionFilter *filter,
                                                       bool *made, const char *context,
                                                       REDAWorker *worker)
{
    *made = false;
    char **parameters = filter->parameters;
    PRESPsReaderQueryConditions *b = ensureBlock(record, context);
    if (b == nullptr) {
        freeParameters(parameters);
        return nullptr;
    }
    /* an identical filter in use is shared (slots in ascending order) */
    for (int32_t i = 0; i < PRES_QUERY_CONDITION_SLOTS_MAX; ++i) {
        // The mask is tested first because a free slot holds no filter to compare; its zeroed
        // fields could otherwise match one without text.
        if ((b->slotMask & (1u << i)) != 0 &&
            sameFilter(b->slot[i], filter->filterClassName, filter->expression, parameters,
                       filter->parameterCount)) {
            // A shared filter is neither compiled nor registered again. The added use keeps the
            // slot alive until this condition is deleted or gets parameters of its own.
            ++b->slot[i].useCount;
            freeParameters(parameters);
            return &b->slot[i];
        }
    }
    PRESPsQueryFilterSlot *s = nullptr;
    // The limit counts distinct filters, not conditions: with the maximum reached, a condition
    // whose filter equals one in use still succeeds through the loop above.
    if (b->slotCount >= b->maxSlots) {
        logWarning(context, &JIX_LOG_CREATION_FAILURE_s, MAXIMUM_TEXT);
    } else {
        // Slots above the limit are presented as taken. With a maximum of 4 and slots 0, 1 and 3
        // used, the mask is 0xB | 0xFFFFFFF0 = 0xFFFFFFFB, whose only clear bit gives index 2.
        const int32_t index = PRESQueryCondition_lowestFreeSlot(b->slotMask | unusable(b));
        s = index < 0 ? nullptr
                      : prepareSlot(record, b, index, filter->filterClassName, filter->expression,
                                    context, worker);
        // The compile follows prepareSlot because it needs the type's functions and the copied
        // expression. On an error the slot is emptied again and was never marked used.
        if (s != nullptr &&
            compileSlot(record, s, parameters, filter->parameterCount, context) != 0) {
            unprepareSlot(record, s, worker);
            s = nullptr;
        }
    }
    if (s == nullptr) {
        freeParameters(parameters);
        // ensureBlock may have made the block just for this filter, and an empty one is not kept
        // on the record.
        releaseBlockWhenEmpty(record);
        return nullptr;
    }
    useSlot(record, b, s, parameters, filter->parameterCount);
    *made = true;
    return s;
}

// Completes what takeFilterEA began. It can fail only for a newly made slot on an enabled reader,
// as a shared slot is with the queues already. After a failure the condition is out of the list
// and has no slot, and its memory is still the caller's.
int PRESQueryCondition_linkEA(PRESPsServiceReaderRW *record, PRESQueryCondition *c,
                              PRESPsQueryFilterSlot *slot, bool made, REDAWorker *worker)
{
    PRESPsReaderQueryConditions *b = blockOf(record);
    c->slot = slot;
    REDAInlineList_addNodeToFrontEA(&b->conditions, &c->read.node);
    ++b->count;
    // The new condition's bits are simply added to the union, since joining a slot can only widen
    // it.
    record->queryTrigger[slot->index].unionBits |= triggerBits(c->read.bits);
    if (made && record->reader.state == PRES_PS_ENTITY_STATE_ENABLED &&
        !addToQueues(record, slot)) {
        /* unlinked again; the slot made for it goes */
        REDAInlineList_removeNodeEA(&b->conditions, &c->read.node);
        // A slot made for this condition has no other user, so it is freed outright without
        // counting its uses down. The block may go too, if this was the first condition.
        --b->count;
        c->slot = nullptr;
        freeSlot(record, b, slot, worker);
        releaseBlockWhenEmpty(record);
        return 0;
    }
    // Comes after addToQueues, which stores the state this compares with. On a shared slot the
    // state is the one its earlier users already see.
    evaluateNow(record, c, worker);
    return 1;
}

// A record without a block has no query condition to delete, which is answered with 0.
int PRESQueryCondition_deleteEA(PRESPsServiceReaderRW *record, PRESQueryCondition *condition,
                                REDAWorker *worker)
{
    return blockOf(record) != nullptr && deleteCondition(record, condition, worker);
}

// Goes on past a condition that cannot be detached, so one failure does not keep the others alive.
// Conditions left over stay listed with their slots, the result is 0, and a later call can try
// them again.
int PRESQueryCondition_destroyAllEA(PRESPsServiceReaderRW *record, int32_t *failReason,
                                    const char *context, REDAWorker *worker)
{
    PRESPsReaderQueryConditions *b = blockOf(record);
    if (b == nullptr) return 1;
    int ok = 1;
    REDAInlineListNode *n = REDAInlineList_getFirst(&b->conditions);
    while (n != nullptr) {
        // Read before the deletion, since the node lies inside the condition whose memory returns
        // to the pool.
        REDAInlineListNode *following = REDAInlineListNode_getNext(n);
        // Also read beforehand: deleting the last condition frees the block, and its count could
        // not be looked at any more.
        const bool last = b->count == 1;
        if (!deleteCondition(record, conditionOf(n), worker)) {
            PRESPsService_logError(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "read condition");
            if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
            ok = 0;
        } else if (last) {
            break; /* the block went with the last one */
        }
        n = following;
    }
    return ok;
}

/* ========================================================================
 * Parameters */

int PRESPsQueryCondition_setQueryParameters(PRESQueryCondition *condition, int32_t *failReason,
                                            char **parameters, int32_t parameterCount,
                                            REDAWorker *worker)
{
    // Gives the condition new parameters under the same class name and expression. A slot used by
    // this condition alone is recompiled in place; a shared one is left to its other users and the
    // condition moves to a fresh slot. On success the slot owns the parameter array.
    static const char *const context = "PRESPsQueryCondition_setQueryParameters";
    // Captures by reference, so it frees whatever array parameters names at the time of the call.
    // Once the shared slot's array has been copied below, that is the copy, and the other
    // conditions keep theirs.
    auto fail = [&](int32_t reason) {
        if (failReason != nullptr) *failReason = reason;
        freeParameters(parameters);
        return 0;
    };
    if (condition == nullptr || condition->slot == nullptr) {
        return fail(PRES_RETCODE_INCONSISTENT_STATE);
    }
    if (parameterCount < 0 || (parameterCount > 0 && parameters == nullptr)) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return fail(PRES_RETCODE_ERROR);
    }
    PRESPsReader *reader = condition->read.reader;
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    PRESPsServiceReaderRW *record = PRESPsReader_getRwReader(reader, frame, &cursor);
    if (record == nullptr) return fail(PRES_RETCODE_ERROR);
    PRESPsReaderQueryConditions *b = blockOf(record);
    PRESPsQueryFilterSlot *s = condition->slot;
    if (s == nullptr) {
        /* a change on another thread failed to compile since the check */
        frame.finish();
        return fail(PRES_RETCODE_INCONSISTENT_STATE);
    }
    // getQueryParameters hands out the slot's own array, so a caller can pass that very pointer
    // back. Were it used for a second slot, two slots would free the same buffer.
    if (parameters == s->parameters && s->useCount > 1) {
        /* the shared slot keeps its array; the condition's own slot gets a copy */
        parameters = copyParameters(s->parameters, s->parameterCount);
        // The copy was made with the slot's own count, so a different count from the caller would
        // not describe it and is refused.
        if (parameters == nullptr || parameterCount != s->parameterCount) {
            PRESPsService_logError(context, &JIX_LOG_CREATION_FAILURE_s, "query parameters");
            frame.finish();
            return fail(PRES_RETCODE_ERROR);
        }
    }
    const bool enabled = record->reader.state == PRES_PS_ENTITY_STATE_ENABLED;
    // The sole user keeps its slot and index. Only the compiled filter and the parameters are
    // replaced; class name, expression and type reference carry over.
    if (s->useCount == 1) {
        /* 2: the only user recompiles its own slot */
        finalizeCompiled(s);
        /* the slot's own array handed back is compiled again, not freed */
        if (s->parameters != parameters) freeParameters(s->parameters);
        // The slot no longer owns an array from here until useSlot. On a compile error the new
        // array is freed by fail alone, not by the slot as well.
        s->parameters = nullptr;
        s->parameterCount = 0;
        // The queues still know the filter by this slot's index and with the former compiled data,
        // so they drop it now and get the new version in step 6.
        if (enabled) removeFromQueues(record, s);
    } else {
        /* 3: a shared slot: a slot of its own */
        if (b->slotCount >= b->maxSlots) {
            // Nothing has been changed yet at this point, so the condition goes on with its shared
            // filter and former parameters.
            logWarning(context, &JIX_LOG_CREATION_FAILURE_s, MAXIMUM_TEXT);
            frame.finish();
            return fail(PRES_RETCODE_OUT_OF_RESOURCES);
        }
        // Cannot be -1: fewer slots are used than the maximum, and the used ones all lie below it,
        // so a usable bit is clear. An equal filter in another slot is not searched for, so two
        // slots can hold the same filter after a parameter change.
        const int32_t index = PRESQueryCondition_lowestFreeSlot(b->slotMask | unusable(b));
        PRESPsQueryFilterSlot *own = &b->slot[index];
        std::memset(own, 0, sizeof *own);
        own->index = index;
        own->className = copyText(s->className);
        own->expression = copyText(s->expression);
        if (own->className == nullptr || own->expression == nullptr) {
            if (own->className != nullptr) JIXOsapiHeap_freeString(own->className);
            if (own->expression != nullptr) JIXOsapiHeap_freeString(own->expression);
            std::memset(own, 0, sizeof *own);
            own->index = index;
            PRESPsService_logError(context, &JIX_LOG_CREATION_FAILURE_s, "query filter");
            frame.finish();
            return fail(PRES_RETCODE_ERROR);
        }
        // The functions come from the shared slot instead of a second lookup, which is why the use
        // of the type has to be added separately below.
        own->compile = s->compile;
        own->finalize = s->finalize;
        own->evaluate = s->evaluate;
        own->evaluateOnSerialized = s->evaluateOnSerialized;
        own->query = s->query;
        own->filterObject = s->filterObject;
        own->builtin = s->builtin;
        own->typeWR = REDA_WEAK_REFERENCE_INVALID;
        // The test filter has no type reference, so there is no count to raise. The slot gets its
        // reference only when the raise succeeded, so releaseType does not give back a use that
        // was never added.
        if (s->typeWR.manager != nullptr &&
            PRESParticipant_updateReferenceCountContentFilterType(
                record->reader.service->participant, &s->typeWR, 1, worker)) {
            own->typeWR = s->typeWR; /* one more use of the type */
        }
        // The old slot had at least two users, so it keeps one or more and is not freed. The
        // condition is pointed at its new slot before the union is recomputed, which leaves its
        // bits out of the old slot's union.
        --s->useCount;
        condition->slot = own;
        recomputeSlotUnion(record, b, s->index);
        /* the slot is counted used from here, so a failure frees it */
        own->useCount = 1;
        b->slotMask |= 1u << index;
        ++b->slotCount;
        // The slot has no compiled filter yet, but its node must be in the reader's list, because
        // both the error path and step 5 take it out of there. useSlot fills the node again with
        // the compiled data.
        fillFilterNode(own);
        REDAInlineList_addNodeToBackEA(&record->queryFilters, &own->filter.node);
        s = own;
    }
    /* 4 */
    PRESCondition_set_trigger_valueI(&condition->read.base, PRES_CONDITION_TRIGGER_CLEAR, worker);
    // The former filter is already given up on either path, so a compile error cannot bring it
    // back.
    const int32_t error = compileSlot(record, s, parameters, parameterCount, context);
    if (error != 0) {
        /* the slot goes; the condition stays listed without a filter */
        s->useCount = 0;
        // This resembles freeSlot without two of its steps: the queues do not hold this filter
        // now, and a failed compile leaves nothing to finalize. The array is dropped here and not
        // freed, as fail frees it.
        s->parameters = nullptr;
        s->parameterCount = 0;
        REDAInlineList_removeNodeEA(&record->queryFilters, &s->filter.node);
        JIXOsapiHeap_freeString(s->className);
        JIXOsapiHeap_freeString(s->expression);
        releaseType(record, s, worker);
        const int32_t index = s->index;
        std::memset(s, 0, sizeof *s);
        s->index = index;
        b->slotMask &= ~(1u << index);
        --b->slotCount;
        record->queryTrigger[index] = {0, 0, 0};
        // Without a slot the condition can still be deleted and listed, but its accessors, further
        // parameter changes and reads with it report an inconsistent state. The block remains
        // because the condition is still counted in it.
        condition->slot = nullptr;
        frame.finish();
        return fail(error);
    }
    /* 5 */
    REDAInlineList_removeNodeEA(&record->queryFilters, &s->filter.node);
    --b->slotCount; /* useSlot counts it again */
    // The node had to be unlinked first, since useSlot zeroes it and appends it again.
    useSlot(record, b, s, parameters, parameterCount);
    // The slot owns the array now. If the queues refuse the filter below, freeSlot releases it,
    // and fail must not free it a second time.
    parameters = nullptr;
    PRESPsReaderTrigger &t = record->queryTrigger[s->index];
    t.state = 0;
    // The slot has this one condition, so the union is just its bits. useSlot left the union at 0,
    // and without this line the slot would claim that nobody waits on it.
    t.unionBits = triggerBits(condition->read.bits);
    t.applied = 0;
    /* 6: a filter the queues could not take goes as after a compile error */
    if (enabled && !addToQueues(record, s)) {
        // freeSlot takes the filter out of the queues that had accepted it before one refused, and
        // wipes the slot, so the condition must not point there any longer.
        condition->slot = nullptr;
        freeSlot(record, b, s, worker);
        frame.finish();
        return fail(PRES_RETCODE_ERROR);
    }
    // The trigger was cleared before the compile, so samples already queued that pass the new
    // filter set it again here.
    evaluateNow(record, condition, worker);
    if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
    frame.finish();
    return 1;
}

// Returns the slot's own string, not a copy. It goes when the slot is freed, for example when this
// condition is its last user and is deleted.
const char *PRESPsQueryCondition_getQueryExpression(PRESQueryCondition *condition, REDAWorker *)
{
    return condition != nullptr && condition->slot != nullptr ? condition->slot->expression
                                                              : nullptr;
}

// The array belongs to the slot and must not be freed by the caller. A parameter change on the
// slot replaces it, which ends the life of a pointer kept from here. A count of 0 with an OK
// reason means a filter without parameters.
char **PRESPsQueryCondition_getQueryParameters(PRESQueryCondition *condition, int32_t *count,
                                               int32_t *failReason, REDAWorker *)
{
    if (condition == nullptr || condition->slot == nullptr) {
        if (failReason != nullptr) *failReason = PRES_RETCODE_INCONSISTENT_STATE;
        if (count != nullptr) *count = 0;
        return nullptr;
    }
    if (count != nullptr) *count = condition->slot->parameterCount;
    if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
    return condition->slot->parameters;
}

// Gives the embedded part, not a copy, so it lives exactly as long as the query condition. The
// argument is not tested for NULL.
PRESReadCondition *PRESQueryCondition_asReadCondition(PRESQueryCondition *condition)
{
    return &condition->read;
}

/* ========================================================================
 * Listing */

int32_t PRESPsReader_getQueryConditionCount(PRESPsReader *reader, REDAWorker *worker)
{
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, "PRESPsReader_getQueryConditionCount",
                               worker);
    PRESPsServiceReaderRW *record = PRESPsReader_getRwReader(reader, frame, &cursor);
    if (record == nullptr) return 0;
    // Counts conditions and not slots, so those sharing a filter are counted one by one and those
    // left without a filter are included.
    const int32_t count = blockOf(record) != nullptr ? blockOf(record)->count : 0;
    frame.finish();
    return count;
}

// New conditions are linked at the front, so this is the one linked last. NULL stands both for an
// empty list and for a record that could not be opened.
PRESQueryCondition *PRESPsReader_getFirstQueryCondition(PRESPsReader *reader, REDAWorker *worker)
{
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, "PRESPsReader_getFirstQueryCondition",
                               worker);
    PRESPsServiceReaderRW *record = PRESPsReader_getRwReader(reader, frame, &cursor);
    if (record == nullptr) return nullptr;
    REDAInlineListNode *n = blockOf(record) != nullptr
                                ? REDAInlineList_getFirst(&blockOf(record)->conditions)
                                : nullptr;
    frame.finish();
    return n != nullptr ? conditionOf(n) : nullptr;
}

PRESQueryCondition *PRESPsReader_getNextQueryCondition(PRESPsReader *reader,
                                                       PRESQueryCondition *condition,
                                                       REDAWorker *worker)
{
    // A NULL condition or one of another reader ends the iteration at once, before the record is
    // opened; its node would belong to a different list.
    if (!ownedBy(condition, reader)) return nullptr;
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, "PRESPsReader_getNextQueryCondition",
                               worker);
    PRESPsServiceReaderRW *record = PRESPsReader_getRwReader(reader, frame, &cursor);
    if (record == nullptr) return nullptr;
    // The link is read while the record is open. The caller must not have deleted the condition it
    // continues from, as the node is part of it.
    REDAInlineListNode *n = REDAInlineListNode_getNext(&condition->read.node);
    frame.finish();
    return n != nullptr ? conditionOf(n) : nullptr;
}

/* ========================================================================
 * Reads and takes */

namespace {

/* A condition of the reader left without a filter (new parameters that
 * did not compile) selects nothing: a read or take with it is refused
 * with the code its accessors give, as it would otherwise select by its
 * masks alone. Returns: true when refused (logged). */
bool refusedWithoutFilter(const PRESQueryCondition *c, bool owned, int32_t *failReason,
                          int32_t *retcode, const char *context)
{
    // owned is tested first, so c is known not to be NULL when its slot is read.
    if (!owned || c->slot != nullptr) return false;
    if (failReason != nullptr) *failReason = PRES_RETCODE_INCONSISTENT_STATE;
    if (retcode != nullptr) *retcode = PRES_RETCODE_INCONSISTENT_STATE;
    PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE_s, "no query filter");
    return true;
}

// A condition of another reader is not refused here: it is passed on as NULL with owned false and
// slot -1, and the shared read function answers for it. For an owned condition both its masks and
// its slot index go along.
int withQueryCondition(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                       int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                       int take, int32_t maxSamples, PRESQueryCondition *c, const char *context,
                       REDAWorker *worker)
{
    const bool owned = ownedBy(c, reader);
    if (refusedWithoutFilter(c, owned, failReason, nullptr, context)) return 0;
    return PRESPsReader_readOrTakeWConditionI(
        reader, failReason, sampleArray, sampleCount, infoArray, infoCount, take, maxSamples,
        owned ? &c->read : nullptr, owned, slotOf(c, owned), context, worker);
}

// The only one of the three helpers with a separate retcode, so a refusal for a missing filter is
// reported through both outputs.
int instanceWithQueryCondition(PRESPsReader *reader, int32_t *failReason, int32_t *retcode,
                               void ***sampleArray, int32_t *sampleCount,
                               PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int take,
                               int32_t maxSamples, const PRESInstanceHandle *handle,
                               PRESQueryCondition *c, const char *context, REDAWorker *worker)
{
    const bool owned = ownedBy(c, reader);
    if (refusedWithoutFilter(c, owned, failReason, retcode, context)) return 0;
    return PRESPsReader_readOrTakeInstanceWConditionI(
        reader, failReason, retcode, sampleArray, sampleCount, infoArray, infoCount, take,
        maxSamples, handle, owned ? &c->read : nullptr, owned, slotOf(c, owned), context, worker);
}

// Passes the previous handle on untouched, as finding the instance that follows it is left to the
// shared read function.
int nextInstanceWithQueryCondition(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                                   int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                                   int32_t *infoCount, int take, int32_t maxSamples,
                                   const PRESInstanceHandle *previousHandle, PRESQueryCondition *c,
                                   const char *context, REDAWorker *worker)
{
    const bool owned = ownedBy(c, reader);
    if (refusedWithoutFilter(c, owned, failReason, nullptr, context)) return 0;
    return PRESPsReader_readOrTakeNextInstanceWConditionI(
        reader, failReason, sampleArray, sampleCount, infoArray, infoCount, take, maxSamples,
        previousHandle, owned ? &c->read : nullptr, owned, slotOf(c, owned), context, worker);
}

}  // namespace

// Read and take differ only in the take flag, 0 here and 1 in the take variant. The context string
// names the public call, so a refusal is logged under the function the application used.
int PRESPsReader_readInstanceWQueryCondition(PRESPsReader *reader, int32_t *failReason,
                                             int32_t *retcode, void ***sampleArray,
                                             int32_t *sampleCount,
                                             PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                             int32_t maxSamples, const PRESInstanceHandle *handle,
                                             PRESQueryCondition *condition, REDAWorker *worker)
{
    return instanceWithQueryCondition(reader, failReason, retcode, sampleArray, sampleCount,
                                      infoArray, infoCount, 0, maxSamples, handle, condition,
                                      "PRESPsReader_readInstanceWQueryCondition", worker);
}

int PRESPsReader_takeInstanceWQueryCondition(PRESPsReader *reader, int32_t *failReason,
                                             int32_t *retcode, void ***sampleArray,
                                             int32_t *sampleCount,
                                             PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                             int32_t maxSamples, const PRESInstanceHandle *handle,
                                             PRESQueryCondition *condition, REDAWorker *worker)
{
    return instanceWithQueryCondition(reader, failReason, retcode, sampleArray, sampleCount,
                                      infoArray, infoCount, 1, maxSamples, handle, condition,
                                      "PRESPsReader_takeInstanceWQueryCondition", worker);
}

int PRESPsReader_readNextInstanceWQueryCondition(
    PRESPsReader *reader, int32_t *failReason, void ***sampleArray, int32_t *sampleCount,
    PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    const PRESInstanceHandle *previousHandle, PRESQueryCondition *condition, REDAWorker *worker)
{
    return nextInstanceWithQueryCondition(reader, failReason, sampleArray, sampleCount, infoArray,
                                          infoCount, 0, maxSamples, previousHandle, condition,
                                          "PRESPsReader_readNextInstanceWQueryCondition", worker);
}

int PRESPsReader_takeNextInstanceWQueryCondition(
    PRESPsReader *reader, int32_t *failReason, void ***sampleArray, int32_t *sampleCount,
    PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    const PRESInstanceHandle *previousHandle, PRESQueryCondition *condition, REDAWorker *worker)
{
    return nextInstanceWithQueryCondition(reader, failReason, sampleArray, sampleCount, infoArray,
                                          infoCount, 1, maxSamples, previousHandle, condition,
                                          "PRESPsReader_takeNextInstanceWQueryCondition", worker);
}

int PRESPsReader_readWQueryCondition(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                                     int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                                     int32_t *infoCount, int32_t maxSamples,
                                     PRESQueryCondition *condition, REDAWorker *worker)
{
    return withQueryCondition(reader, failReason, sampleArray, sampleCount, infoArray, infoCount, 0,
                              maxSamples, condition, "PRESPsReader_readWQueryCondition", worker);
}

int PRESPsReader_takeWQueryCondition(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                                     int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                                     int32_t *infoCount, int32_t maxSamples,
                                     PRESQueryCondition *condition, REDAWorker *worker)
{
    return withQueryCondition(reader, failReason, sampleArray, sampleCount, infoArray, infoCount, 1,
                              maxSamples, condition, "PRESPsReader_takeWQueryCondition", worker);
}

/* ========================================================================
 * Triggers */

int PRESQueryCondition_updateTriggers(PRESPsServiceReaderRW *record, int32_t filterIndex,
                                      REDAWorker *worker)
{
    // Applies the rule with delayed 0. The queues' state for the slot has to be in the trigger
    // record before the call, since that record is what the conditions are compared with.
    return updateTriggers(record, filterIndex, 0, worker);
}

int PRESQueryCondition_updateTriggersDelayed(PRESPsServiceReaderRW *record, int32_t filterIndex,
                                             REDAWorker *worker)
{
    // Same walk with delayed 1; the shared trigger rule decides what is held back, and
    // wakeupTagged below serves the list afterwards.
    return updateTriggers(record, filterIndex, 1, worker);
}

int PRESQueryCondition_wakeupTagged(PRESPsServiceReaderRW *record, REDAWorker *worker)
{
    PRESPsReaderQueryConditions *b = blockOf(record);
    // No block means no query conditions, so there is nothing to wake.
    if (b == nullptr) return 0;
    return PRESReadCondition_wakeupTaggedI(&b->conditions, slotStateOf, record, worker);
}

// Bit i stands for slot i: 0x5 means that filters are held in slots 0 and 2. Slots are reused
// after being freed, so a mask kept for later may no longer describe the same filters.
uint32_t PRESQueryCondition_slotsInUse(const PRESPsServiceReaderRW *record)
{
    const PRESPsReaderQueryConditions *b = blockOf(record);
    return b != nullptr ? b->slotMask : 0u;
}
